#pragma once
// Settings fixed when the program is built, each with a run-time override for the user's
// own deployment and for tests.
#include <string>

namespace tavrin::build {

#ifndef TAVRIN_VENDOR_URL_DEFAULT
#define TAVRIN_VENDOR_URL_DEFAULT "https://service.tavrin.studio/api"
#endif
#ifndef TAVRIN_OFFICIAL_WEBSITE_DEFAULT
#define TAVRIN_OFFICIAL_WEBSITE_DEFAULT "https://tavrin.studio"
#endif
#ifndef TAVRIN_SIGNING_KEY_DEFAULT
#define TAVRIN_SIGNING_KEY_DEFAULT "tv7Qm2LxR9cWp4Hn8sJd3Fk6Zb1Yg5Ae"
#endif
// The image host and its signing text: empty means the vendor service's own.
#ifndef TAVRIN_IMAGE_HOST_URL_DEFAULT
#define TAVRIN_IMAGE_HOST_URL_DEFAULT ""
#endif
#ifndef TAVRIN_IMAGE_HOST_SIGNING_KEY_DEFAULT
#define TAVRIN_IMAGE_HOST_SIGNING_KEY_DEFAULT ""
#endif
// Where pictures are asked for when an image endpoint is neither a ComfyUI server nor a webhook.
#ifndef TAVRIN_DEFAULT_WEBHOOK_URL_DEFAULT
#define TAVRIN_DEFAULT_WEBHOOK_URL_DEFAULT "https://hooks.tavrin.studio/webhook/image"
#endif
// The "yunwu" video relay an endpoint of that provider reaches when it names no address.
#ifndef TAVRIN_VIDEO_RELAY_URL_DEFAULT
#define TAVRIN_VIDEO_RELAY_URL_DEFAULT "https://yunwu.ai"
#endif
#ifndef TAVRIN_DEVELOPER_PASSWORD_DEFAULT
#define TAVRIN_DEVELOPER_PASSWORD_DEFAULT "qvxmrt402"
#endif

inline constexpr const char* kProductName = "Tavrin";
inline constexpr const char* kVersion = TAVRIN_VERSION;

// The vendor service's base address (ends in /api): --vendor-url, else TAVRIN_VENDOR_URL.
std::string vendorBaseUrl();
void setVendorBaseUrl(const std::string& url);
// The 32-character text that signs vendor requests: TAVRIN_VENDOR_SIGNING_KEY overrides it.
std::string vendorSigningKey();
std::string officialWebsite();
// The image host's base address (ends in /api): TAVRIN_IMAGE_HOST_URL, else the build's, else
// the vendor service's base address.
std::string imageHostBaseUrl();
// The text that signs uploads: TAVRIN_IMAGE_HOST_SIGNING_KEY, else the build's, else the
// vendor service's signing key.
std::string imageHostSigningKey();
// The built-in webhook image address: TAVRIN_DEFAULT_WEBHOOK_URL overrides it.
std::string defaultWebhookUrl();
// The video relay's base address: TAVRIN_VIDEO_RELAY_URL overrides the build's.
std::string videoRelayBaseUrl();
// The developer console's password: TAVRIN_DEVELOPER_PASSWORD overrides it.
std::string developerPassword();

}  // namespace tavrin::build

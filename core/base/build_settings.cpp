/*
 * Resolves settings in a fixed order. For the vendor address, an in-process override comes first,
 * then an environment variable, then the built-in default. Image-host settings fall back to the
 * vendor's when both their variable and their default are empty.
 */
#include "core/base/build_settings.h"

#include <cstdlib>
#include <mutex>

namespace tavrin::build {

namespace {

// Guards only vendorOverride, which setVendorBaseUrl may change on one thread while another reads
// it.
std::mutex mutex;
std::string vendorOverride;

std::string fromEnv(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An unset variable and an empty one both give the fallback.
  return v && *v ? v : fallback;
}

}  // namespace

std::string vendorBaseUrl() {
  std::lock_guard lock(mutex);
  if (!vendorOverride.empty()) return vendorOverride;
  return fromEnv("TAVRIN_VENDOR_URL", TAVRIN_VENDOR_URL_DEFAULT);
}

void setVendorBaseUrl(const std::string& url) {
  std::lock_guard lock(mutex);
  // An empty url clears the override, as vendorBaseUrl ignores an empty one.
  vendorOverride = url;
}

std::string vendorSigningKey() {
  return fromEnv("TAVRIN_VENDOR_SIGNING_KEY", TAVRIN_SIGNING_KEY_DEFAULT);
}

std::string officialWebsite() { return TAVRIN_OFFICIAL_WEBSITE_DEFAULT; }

std::string imageHostBaseUrl() {
  const std::string url = fromEnv("TAVRIN_IMAGE_HOST_URL", TAVRIN_IMAGE_HOST_URL_DEFAULT);
  return url.empty() ? vendorBaseUrl() : url;
}

std::string imageHostSigningKey() {
  const std::string key = fromEnv("TAVRIN_IMAGE_HOST_SIGNING_KEY", TAVRIN_IMAGE_HOST_SIGNING_KEY_DEFAULT);
  return key.empty() ? vendorSigningKey() : key;
}

std::string defaultWebhookUrl() {
  return fromEnv("TAVRIN_DEFAULT_WEBHOOK_URL", TAVRIN_DEFAULT_WEBHOOK_URL_DEFAULT);
}

std::string videoRelayBaseUrl() {
  return fromEnv("TAVRIN_VIDEO_RELAY_URL", TAVRIN_VIDEO_RELAY_URL_DEFAULT);
}

std::string developerPassword() {
  return fromEnv("TAVRIN_DEVELOPER_PASSWORD", TAVRIN_DEVELOPER_PASSWORD_DEFAULT);
}

}  // namespace tavrin::build

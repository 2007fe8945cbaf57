/*
 * Uploads one picture to the image host as a signed multipart POST and returns the public address
 * the host answers with. Each call builds a new URL with the current time in seconds, a fresh
 * nonce and a signature over both made with the signing key. The answer is read as JSON, and only
 * a code of 200 with a non-blank data.url counts as success.
 */
#include "core/pipeline/image_host.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/base/build_settings.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/url_codec.h"
#include "core/base/utf8.h"
#include "core/net/http_client.h"
#include "core/net/log_mask.h"
#include "core/net/status_text.h"
#include "core/project/vendor_client.h"

namespace tavrin {

ImageHost::ImageHost() : ImageHost(build::imageHostBaseUrl(), build::imageHostSigningKey()) {}

ImageHost::ImageHost(std::string baseUrl, std::string signingKey, std::chrono::milliseconds timeout)
    : baseUrl_(std::move(baseUrl)), signingKey_(std::move(signingKey)), timeout_(timeout) {}

std::string ImageHost::uploadImage(const ImageFile& file, const CancelToken& cancel) const {
  // Whole seconds, not milliseconds: 12345 ms divided by 1000 gives 12.
  const int64_t timestamp = Clock::system().nowMs() / 1000;
  const std::string nonce = VendorClient::makeNonce();
  // Only the nonce is percent-encoded; the timestamp is digits and the signature goes in as sign
  // returns it.
  const std::string url = fmt::format("{}/client/image/upload?timestamp={}&nonce={}&sign={}", baseUrl_, timestamp,
                                      percentEncodeComponent(nonce),
                                      VendorClient::sign(timestamp, nonce, signingKey_));
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.timeout = timeout_;
  request.headers = {{"Accept", "application/json"}};
  Multipart form;
  // A file that names no MIME type is sent as image/png.
  form.addFile("image", file.bytes, file.name, file.mimeType.empty() ? "image/png" : file.mimeType);
  request.multipart = std::move(form);

  // The URL is logged through maskUrl rather than as sent, since it carries the signature.
  log::info(fmt::format("[ImageHost] uploading {} ({} bytes) to {}", file.name, file.bytes.size(), maskUrl(url)));
  const HttpResponse answer = HttpClient::send(request, cancel);
  // A refused status fails here before the body is read, and the message carries only the status
  // text.
  if (!answer.ok()) throw Error("Upload failed: " + statusText(answer.status));
  // Parsing without exceptions: a body that is not JSON yields a discarded value, which is not an
  // object, so it falls through to the generic failure.
  const nlohmann::json parsed = nlohmann::json::parse(answer.body, nullptr, false);
  if (parsed.is_object()) {
    const auto code = parsed.find("code");
    const auto data = parsed.find("data");
    // The code is compared as a number, so 200 and 200.0 both pass, while the string "200" does
    // not.
    if (code != parsed.end() && code->is_number() && code->get<double>() == 200 && data != parsed.end() &&
        data->is_object() && data->contains("url") && (*data)["url"].is_string()) {
      const std::string result(utf8Trim((*data)["url"].get<std::string>()));
      // A url of only blanks trims to empty and counts as no url, so the message or the generic
      // error is thrown instead.
      if (!result.empty()) return result;
    }
    const auto message = parsed.find("message");
    // An empty message is skipped so the thrown error is never blank.
    if (message != parsed.end() && message->is_string() && !message->get_ref<const std::string&>().empty())
      throw Error(message->get<std::string>());
  }
  throw Error("Upload failed with unknown error");
}

}  // namespace tavrin

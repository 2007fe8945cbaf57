/*
 * Sends one picture request to a webhook as a multipart form and turns the answer into a picture.
 * webhookRequestFor and ownAddressWebhookRequestFor choose the address and whether the endpoint's
 * key goes with it. runWebhookImage builds the form from the prompt and the request's fields,
 * posts it under the chosen timeout and hands the response to readWebhookAnswer. That reader
 * yields raw bytes or an address to fetch, together with any seed the service reported, and throws
 * when the answer names no picture.
 */
#include "core/pipeline/webhook_image.h"

#include <fmt/format.h>

#include <cmath>

#include "core/base/error.h"
#include "core/base/json_string.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/net/http_client.h"
#include "core/net/log_mask.h"
#include "core/net/status_text.h"

namespace tavrin {

using nlohmann::json;

namespace {

// Used when the endpoint sets no positive timeout; 1800000 ms is thirty minutes.
constexpr int64_t kWebhookTimeoutMs = 1800000;

bool isHttpText(std::string_view text) { return text.starts_with("http"); }

// The address a list entry or an object names, when it names one.
std::optional<std::string> addressOf(const json& value) {
  // A bare string is returned as it is, even when empty or not an address; readWebhookAnswer
  // rejects the empty case.
  if (value.is_string()) return value.get<std::string>();
  if (!value.is_object()) return std::nullopt;
  // "url" is tried before "image", and empty strings are skipped.
  for (const char* key : {"url", "image"}) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      return it->get<std::string>();
  }
  return std::nullopt;
}

std::optional<std::string> firstHttpText(const json& value) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (isHttpText(text)) return text;
    return std::nullopt;
  }
  // Goes depth-first over array items and object values and returns the first string that begins
  // with http.
  if (value.is_structured())
    for (const auto& item : value)
      if (auto found = firstHttpText(item)) return found;
  return std::nullopt;
}

std::optional<std::string> addressOfAnswer(const json& answer) {
  if (answer.is_object()) {
    auto output = answer.find("output");
    // A non-empty "output" array decides alone: its last entry's address or nothing, without
    // trying the shapes below.
    if (output != answer.end() && output->is_array() && !output->empty()) return addressOf(output->back());
  }
  if (answer.is_array()) return answer.empty() ? std::nullopt : addressOf(answer.back());
  if (!answer.is_object()) return std::nullopt;
  // After that, a top-level url or image is tried, then the url of the first entry of "data".
  if (auto named = addressOf(answer)) return named;
  auto data = answer.find("data");
  if (data != answer.end() && data->is_array() && !data->empty() && (*data)[0].is_object()) {
    auto url = (*data)[0].find("url");
    if (url != (*data)[0].end() && url->is_string()) return url->get<std::string>();
  }
  return std::nullopt;
}

// Form fields take numbers as decimal text: 10, 0.75.
std::string decimalText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Whole floats print without a fraction, so 12.0 gives "12" while 0.75 stays "0.75"; integers
    // go through dump as "12", and strings are sent without quotes.
    if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) return fmt::format("{}", static_cast<int64_t>(d));
    return fmt::format("{}", d);
  }
  return value.dump();
}

}  // namespace

WebhookPicture readWebhookAnswer(const HttpResponse& answer) {
  WebhookPicture picture;
  // Any answer not marked as JSON is taken as the picture's bytes, unchecked here.
  if (answer.contentType().find("application/json") == std::string::npos) {
    picture.bytes = answer.body;
    return picture;
  }
  const std::string text = answer.text();
  const json parsed = json::parse(text, nullptr, false);
  // Text that is not JSON still counts when, once trimmed, it begins with http.
  if (parsed.is_discarded()) {
    const std::string trimmed(utf8Trim(text));
    if (isHttpText(trimmed)) {
      picture.address = trimmed;
      return picture;
    }
    throw Error("API returned invalid JSON: " + std::string(utf8Head(text, 100)));
  }
  if (parsed.is_object() && parsed.contains("seed") && !parsed["seed"].is_null()) picture.seed = parsed["seed"];
  picture.address = addressOfAnswer(parsed);
  if (!picture.address) {
    log::warn("Unknown JSON structure: " + std::string(utf8Head(text, 100)));
    // Last resort, reached only after a warning: any http string anywhere in the answer.
    picture.address = firstHttpText(parsed);
  }
  // A picture address is never empty; an answer without one is not a picture.
  if (!picture.address || picture.address->empty())
    throw Error("Unknown JSON structure: " + std::string(utf8Head(text, 100)));
  return picture;
}

WebhookRequest webhookRequestFor(const ApiConfig& config, const std::string& defaultWebhookUrl) {
  WebhookRequest target;
  // Only n8n and custom endpoints post to their own baseUrl with their key; every other provider
  // goes to the default address with no Authorization header.
  const bool own = config.provider == "n8n" || config.provider == "custom";
  target.url = own ? config.baseUrl : defaultWebhookUrl;
  if (own) target.authorization = authorizationValue(config);
  target.timeoutMs = config.timeout;
  return target;
}

WebhookRequest ownAddressWebhookRequestFor(const ApiConfig& config, const std::string& defaultWebhookUrl) {
  WebhookRequest target;
  // Here a non-blank baseUrl alone decides, whatever the provider; a blank one sends to the
  // default address and keeps the key back.
  const bool own = !utf8Trim(config.baseUrl).empty();
  target.url = own ? config.baseUrl : defaultWebhookUrl;
  if (own) target.authorization = authorizationValue(config);
  target.timeoutMs = config.timeout;
  return target;
}

WebhookPicture runWebhookImage(const WebhookRequest& target, const std::string& prompt, const json& request,
                               const CancelToken& cancel) {
  if (target.url.empty()) throw Error("Webhook address is empty");
  HttpRequest http;
  http.method = "POST";
  http.url = target.url + (target.url.find('?') == std::string::npos ? "?" : "&") + "requestId=" + newUuid();
  http.timeout = std::chrono::milliseconds(target.timeoutMs && *target.timeoutMs > 0 ? *target.timeoutMs
                                                                                      : kWebhookTimeoutMs);
  http.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  if (!target.authorization.empty()) http.headers.emplace_back("Authorization", target.authorization);
  Multipart form;
  form.addText("text", prompt);
  // Null values are left out instead of being sent as "null".
  for (const char* name : {"seed", "steps", "denoise"}) {
    auto it = request.find(name);
    if (it != request.end() && !it->is_null()) form.addText(name, decimalText(*it));
  }
  // Pictures are sent only as non-empty strings, so a side view without a side picture sends no
  // sideBase64.
  for (const char* name : {"characterBase64", "sceneBase64", "referenceImageBase64", "frontBase64", "sideBase64"}) {
    auto it = request.find(name);
    if (it != request.end() && it->is_string() && !it->get_ref<const std::string&>().empty())
      form.addText(name, it->get<std::string>());
  }
  http.multipart = std::move(form);

  log::info("[Webhook] POST " + maskUrl(http.url));
  const HttpResponse answer = HttpClient::send(http, cancel);
  // Any status that is not ok throws with its status text, and the body is never read.
  if (!answer.ok()) throw Error("API Error: " + statusText(answer.status));
  return readWebhookAnswer(answer);
}

}  // namespace tavrin

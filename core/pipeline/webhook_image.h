#pragma once
// Webhook image endpoints ("n8n", "custom"): one multipart POST per picture, and the many
// shapes such endpoints answer in.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/base/cancel_token.h"
#include "core/net/http_response.h"
#include "core/project/api_config.h"

namespace tavrin {

// What an answer gave: an address to read (http(s), data:, or bare base64) or the picture's
// own bytes, and the seed the endpoint reported.
struct WebhookPicture {
  std::optional<std::string> address;
  std::string bytes;  // when there is no address
  std::optional<nlohmann::json> seed;
};

// Reads a successful answer. A JSON answer gives its picture address (`output` list, a bare
// list, `url`, `image`, `data[0].url`, else the first http text found depth-first); any other
// answer is the picture itself. Throws Error "API returned invalid JSON: …" for broken JSON
// that is not an address, and "Unknown JSON structure: …" (with the answer's first 100
// characters) when no address is found.
WebhookPicture readWebhookAnswer(const HttpResponse& answer);

struct WebhookRequest {
  std::string url;  // the endpoint's own baseUrl, or the built-in default address
  // Sent as `Authorization` only when `url` is the endpoint's own address: a key never goes
  // to another host.
  std::string authorization;
  std::optional<int64_t> timeoutMs;  // the endpoint's; 30 minutes when absent
};

// Where the request for `config` goes, with the key only for its own address.
WebhookRequest webhookRequestFor(const ApiConfig& config, const std::string& defaultWebhookUrl);

// The same for side and back views, which reach any endpoint that is not a ComfyUI server at
// its own address: an endpoint with a baseUrl gets its key there; one without goes to the
// default address, without the key.
WebhookRequest ownAddressWebhookRequestFor(const ApiConfig& config, const std::string& defaultWebhookUrl);

// Sends the form fields (text, seed, steps, denoise, characterBase64, sceneBase64,
// referenceImageBase64, frontBase64, sideBase64 of `request`, prompt in place of text) with a fresh `requestId`
// query parameter. Throws Error "API Error: <status>" for an unsuccessful status.
WebhookPicture runWebhookImage(const WebhookRequest& target, const std::string& prompt,
                               const nlohmann::json& request, const CancelToken& cancel);

}  // namespace tavrin

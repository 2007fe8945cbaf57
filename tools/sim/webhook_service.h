#pragma once
// A webhook image endpoint, the kind users point an "n8n" or "custom" image configuration at:
// POST /webhook takes a multipart form (text, seed, steps, denoise, characterBase64,
// sceneBase64, referenceImageBase64; for a character's side and back views frontBase64 and
// sideBase64) and answers in one of the forms such endpoints use. Every part is kept as
// received, so a test reads which pictures were sent.
//
// The form is chosen per request by the path, /webhook/<form>[/slow-<ms>][/status-<code>]
// [/seed-<n>], else by the next entry of the `next` list, else by the `answer` option. The
// picture addresses it answers with point at GET /files/<name>.png of the same server (the job
// service serves them), a different picture per request and per list entry.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/sim_http_server.h"

namespace tavrin::sim {

enum class WebhookAnswer {
  output,         // {"output": [A, B]}: a client takes B
  outputOne,      // {"output": [A]}
  list,           // [A, B]
  listUrl,        // [{"url": A}, {"url": B}]
  listImage,      // [{"image": A}, {"image": B}]
  url,            // {"url": A}
  image,          // {"image": A}
  dataUrl,        // {"image": "data:image/png;base64,…"}
  data,           // {"data": [{"url": A}]}
  nested,         // the address deep inside objects and lists, under no known name
  unknown,        // JSON with no picture address anywhere
  httpText,       // "application/json" whose body is an address, not JSON
  invalidJson,    // "application/json" whose body is broken JSON
  bytes,          // the PNG bytes themselves
  html,           // status 200 with an HTML page
  empty,          // status 200 with an empty body
  notPictureUrl,  // {"url": A} where A answers 200 with an HTML page
  error,          // status `errorStatus` with a JSON error
  drop,           // the connection closes without an answer
  hang,           // no answer until the client gives up or the server stops
};

// The names used in paths, switches and the control route: "output", "output-one", "list",
// "list-url", "list-image", "url", "image", "data-url", "data", "nested", "unknown",
// "http-text", "invalid-json", "bytes", "html", "empty", "not-picture-url", "error", "drop",
// "hang".
std::optional<WebhookAnswer> parseWebhookAnswer(const std::string& text);
const char* webhookAnswerName(WebhookAnswer answer);
std::vector<std::string> webhookAnswerNames();

struct WebhookOptions {
  WebhookAnswer answer = WebhookAnswer::output;
  std::deque<WebhookAnswer> next;     // used first, one per request
  std::chrono::milliseconds slow{0};  // waited before every answer
  int errorStatus = 500;              // the status of the "error" form
  int64_t seed = -1;                  // when >= 0, JSON answers carry it as `seed`
  std::string requiredKey;            // when set, requests whose Authorization differs get 401
};

// Lays the members of `changes` over the options: answer, next (a list of names), slowMs,
// errorStatus, seed, requiredKey; `reset: true` first goes back to the defaults. Throws
// std::invalid_argument on a member it does not know or of the wrong type.
void applyWebhookOptions(WebhookOptions& options, const nlohmann::json& changes);
nlohmann::json webhookOptionsJson(const WebhookOptions& options);

// One request as the endpoint read it.
struct WebhookRequest {
  std::string path;
  std::map<std::string, std::string> query;
  std::string authorization;                  // the header as sent, empty when absent
  std::string contentType;
  std::map<std::string, std::string> fields;  // the form's parts by name
  std::string answeredWith;                   // the form's name, or the refusal ("401", "400")
  std::vector<std::string> offered;           // the picture addresses of the answer, in order
};
nlohmann::json webhookRequestJson(const WebhookRequest& request);

class WebhookService {
 public:
  // Registers POST /webhook (and every path under it) and GET /webhook-page/not-a-picture.png on
  // `server`.
  explicit WebhookService(SimHttpServer& server, WebhookOptions options = {});

  WebhookOptions options() const;
  void setOptions(WebhookOptions options);
  // Changes the options in place, so a change and a request never undo each other.
  void updateOptions(const std::function<void(WebhookOptions&)>& change);
  // Every request received, oldest first.
  std::vector<WebhookRequest> requests() const;

 private:
  SimResponse handle(const SimRequest& request);

  SimHttpServer& server_;
  mutable std::mutex mutex_;
  WebhookOptions options_;
  std::vector<WebhookRequest> requests_;
  size_t received_ = 0;  // numbers the answers' pictures
};

}  // namespace tavrin::sim

/*
 * Sends chat-completion requests for ScriptProvider. Text calls build a system-plus-user body,
 * stream the reply through an incremental UTF-8 decoder, and run under a private cancel source
 * that the caller's token and a timer thread can both trip. Vision calls build one multi-part user
 * message and send it once under the caller's token. Both paths end in parseAnswer and then
 * answerContent, which pull choices[0].message.content out of the JSON reply. The methods read
 * config_ and change no member.
 */
#include "core/llm/script_provider.h"
#include "core/base/ascii.h"

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/net/charset.h"
#include "core/net/http_client.h"
#include "core/net/log_mask.h"
#include "core/net/status_text.h"

namespace tavrin {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

// Used by resolveModel only when neither the caller nor the configuration names a model.
constexpr const char* kDefaultModel = "gpt-3.5-turbo";
// 300000 ms is 300 seconds, so an unset limit times out with the message "Request timed out after
// 300 seconds".
constexpr int64_t kDefaultTimeLimitMs = 300000;
constexpr const char* kSystemMessage = "You are a helpful assistant that outputs JSON.";
// Sent as max_completion_tokens in both text and vision bodies.
constexpr int kMaxCompletionTokens = 12000;
constexpr const char* kCancelledByUser = "Cancelled by user";

void logLine(const std::string& text) { log::info("[ScriptProvider] " + text); }

// Decodes a byte stream as UTF-8 chunk by chunk: a character split between two chunks is held
// back until its last byte arrives, so it comes out whole.
class Utf8StreamDecoder {
 public:
  // The text of the complete characters received so far that were not returned before.
  std::string push(std::string_view chunk) {
    pending_.append(chunk);
    // For example, if a chunk ends with the first two bytes of a three-byte character, cut stops
    // before them; they stay in pending_ and join the next chunk.
    const size_t cut = utf8CompletePrefix(pending_);
    std::string text = toValidUtf8(std::string_view(pending_).substr(0, cut));
    pending_.erase(0, cut);
    return text;
  }
  // Whatever is left at the end of the stream (an unfinished character becomes U+FFFD).
  std::string finish() {
    // Called once, after the last chunk, to flush any bytes still held.
    std::string text = toValidUtf8(pending_);
    pending_.clear();
    return text;
  }

 private:
  std::string pending_;
};

// Cancels `target` once `limit` has passed, unless it is destroyed first.
class TimeLimit {
 public:
  TimeLimit(std::chrono::milliseconds limit, CancelSource target)
      : thread_([limit, target](std::stop_token stop) mutable {
          std::mutex mutex;
          std::condition_variable_any wake;
          std::unique_lock lock(mutex);
          // The predicate is always false, so the wait ends only when the limit passes or when
          // stop is requested by the jthread's destructor. The mutex and condition variable are
          // local because nothing else notifies them.
          wake.wait_for(lock, stop, limit, [] { return false; });
          // A stop request means the call finished first, so the transfer must not be cancelled.
          if (!stop.stop_requested()) target.cancel();
        }) {}

 private:
  // The jthread destructor requests stop and joins, so destroying a TimeLimit wakes the wait and
  // blocks until the thread has exited.
  std::jthread thread_;
};

HttpHeaders requestHeaders(const std::string& apiKey) {
  // The key is trimmed so stray spaces or a newline from a pasted key stay out of the header.
  return {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + std::string(asciiTrim(apiKey))}};
}

std::string apiErrorMessage(int status, const std::string& body) {
  return fmt::format("API Error: {} {} - {}", status, reasonPhrase(status), body);
}

void logHead(int status, const HttpHeaders& headers) {
  logLine(fmt::format("Response received: {} {}", status, reasonPhrase(status)));
  std::string text = "[ScriptProvider] Response Headers:";
  for (const auto& [name, value] : headers)
    text += fmt::format("\n  {}: {}", name, maskHeaderValue(name, value));
  log::info(text);
}

// `choices[0].message.content` when it is non-empty text.
std::optional<std::string> answerContent(const json& answer) {
  if (!answer.is_object() || !answer.contains("choices")) return std::nullopt;
  const json& choices = answer["choices"];
  if (!choices.is_array() || choices.empty() || !choices[0].is_object()) return std::nullopt;
  const json& message = choices[0].value("message", json());
  if (!message.is_object()) return std::nullopt;
  const json& content = message.value("content", json());
  // An empty string counts as no content, so the caller throws its empty-response error.
  if (!content.is_string() || content.get_ref<const std::string&>().empty()) return std::nullopt;
  return content.get<std::string>();
}

json parseAnswer(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::parse_error& e) {
    logLine(std::string("JSON Parse Error: ") + e.what());
    logLine("Raw text snippet: " + std::string(utf8Head(text, 200)) + "...");
    throw Error("Failed to parse API response as JSON");
  }
}

// The request body as logged: data: images are shortened, they can run to megabytes.
std::string loggableBody(ordered_json body) {
  // The body is taken by value, so the shortening changes only the logged copy and never the body
  // sent.
  for (auto& message : body["messages"]) {
    if (!message["content"].is_array()) continue;
    for (auto& part : message["content"]) {
      if (!part.contains("image_url")) continue;
      auto& url = part["image_url"]["url"];
      const std::string& text = url.get_ref<const std::string&>();
      // For example a 2,000,000-character data URL logs as its first 40 characters followed by
      // "... (2000000 chars)"; http URLs and short data URLs are logged whole.
      if (text.starts_with("data:") && text.size() > 100)
        url = fmt::format("{}... ({} chars)", text.substr(0, 40), text.size());
    }
  }
  return body.dump(2);
}

}  // namespace

ScriptProvider::ScriptProvider(ApiConfig config) : config_(std::move(config)) {}

std::string ScriptProvider::endpointUrl(const std::string& baseUrl) {
  std::string url = baseUrl;
  if (url.ends_with('/')) url.pop_back();
  if (!url.ends_with("/chat/completions")) url += "/chat/completions";
  return url;
}

std::string ScriptProvider::resolveModel(const std::string& model) const {
  if (!model.empty()) return model;
  if (!config_.model.empty()) return config_.model;
  return kDefaultModel;
}

int64_t ScriptProvider::timeLimitMs() const {
  // Only a positive limit counts: a negative one would end every call before it starts.
  return config_.timeout.value_or(0) > 0 ? *config_.timeout : kDefaultTimeLimitMs;
}

ordered_json ScriptProvider::textRequestBody(const std::string& model, const std::string& prompt) {
  ordered_json body;
  body["model"] = model;
  body["messages"] = ordered_json::array({
      ordered_json{{"role", "system"}, {"content", kSystemMessage}},
      ordered_json{{"role", "user"}, {"content", prompt}},
  });
  body["max_completion_tokens"] = kMaxCompletionTokens;
  body["stream"] = false;
  return body;
}

ordered_json ScriptProvider::visionRequestBody(const std::string& model, const std::string& prompt,
                                               const std::vector<std::string>& imageUrls) {
  // Every picture in order (a shot's first frame, then its end frame), then the question.
  ordered_json content = ordered_json::array();
  for (const std::string& imageUrl : imageUrls) {
    // Empty URLs are skipped, so a list holding only empty strings sends text-only content.
    if (imageUrl.empty()) continue;
    content.push_back(ordered_json{{"type", "image_url"}, {"image_url", ordered_json{{"url", imageUrl}}}});
  }
  content.push_back(ordered_json{{"type", "text"}, {"text", prompt}});
  ordered_json body;
  body["model"] = model;
  body["messages"] = ordered_json::array({ordered_json{{"role", "user"}, {"content", std::move(content)}}});
  body["max_completion_tokens"] = kMaxCompletionTokens;
  body["stream"] = false;
  // Doubao/Seed models reason before answering; a medium effort keeps vision answers prompt.
  if (model.find("doubao") != std::string::npos || model.find("seed") != std::string::npos)
    body["reasoning_effort"] = "medium";
  return body;
}

std::string ScriptProvider::generateScript(const std::string& prompt, const std::string& model,
                                           const CancelToken& signal,
                                           const std::vector<std::string>& images,
                                           const std::optional<std::string>&) const {
  const std::string resolved = resolveModel(model);
  // Only the first image is checked: ["", "x"] takes the text path and sends no images.
  if (!images.empty() && !images.front().empty())
    return generateReversePrompt(prompt, resolved, images, signal);

  const std::string url = endpointUrl(config_.baseUrl);
  // The key check comes after the vision branch, so reverse prompts are sent even without a key.
  if (config_.apiKey.empty()) throw Error("API Key is missing. Please configure it in settings.");
  logLine(fmt::format("Sending request to {} with model {}", maskUrl(url), resolved));
  // Only the key's presence and length are logged, never its value.
  logLine(fmt::format("API Key present: {}, length: {}", !config_.apiKey.empty(),
                      config_.apiKey.size()));

  // The transfer runs under its own token, cancelled by the caller or by the time limit.
  const int64_t limitMs = timeLimitMs();
  CancelSource transfer;
  std::string text;
  {
    // The registration lives until this block closes, so the caller's cancel reaches the transfer
    // only while the request runs.
    const auto forward = signal.onCancel([transfer]() mutable { transfer.cancel(); });
    // Declared after forward, so it is destroyed first at block end, joining its thread before the
    // forwarding is removed.
    const TimeLimit timer(std::chrono::milliseconds(limitMs), transfer);
    if (signal.cancelled()) throw CancelledError(kCancelledByUser);

    const ordered_json body = textRequestBody(resolved, prompt);
    log::longText("[ScriptProvider] Request Body", body.dump(2));
    HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = requestHeaders(config_.apiKey);
    request.body = body.dump();

    int status = 0;
    std::string errorBody;
    Utf8StreamDecoder decoder;
    size_t receivedChars = 0;  // counted piece by piece: the answer can run to megabytes
    HttpHandlers handlers;
    handlers.onHead = [&](int s, const HttpHeaders& headers) {
      status = s;
      logHead(s, headers);
    };
    handlers.onChunk = [&](std::string_view chunk) {
      // A non-2xx body is kept as raw bytes so decodeText can apply the response's charset once
      // the whole body has arrived.
      if (status < 200 || status > 299) {
        errorBody.append(chunk);
        return;
      }
      const std::string piece = decoder.push(chunk);
      receivedChars += utf8Length(piece);
      text += piece;
      logLine(fmt::format("Received chunk: {} bytes, Total: {} chars", chunk.size(), receivedChars));
      // The throw leaves the transfer through the handler and is caught below as a CancelledError.
      if (signal.cancelled()) throw CancelledError(kCancelledByUser);
    };

    try {
      const HttpResponse response = HttpClient::send(request, transfer.token(), handlers);
      if (!response.ok()) {
        const std::string bodyText = decodeText(errorBody, response.contentType());
        log::longText(fmt::format("[ScriptProvider] API Error: {}", response.status), bodyText, 500);
        throw Error(apiErrorMessage(response.status, bodyText));
      }
      // A character cut off at the end of the stream comes out here as U+FFFD.
      text += decoder.finish();
      logLine("Stream reading complete");
      if (signal.cancelled()) throw CancelledError(kCancelledByUser);
    } catch (const CancelledError&) {
      // The caller's token is checked first because its cancel also trips transfer through
      // forward; transfer cancelled alone means the timer fired. For example, a 90000 ms limit
      // gives "Request timed out after 90 seconds".
      if (signal.cancelled()) throw CancelledError(kCancelledByUser);
      if (transfer.cancelled())
        throw Error(fmt::format("Request timed out after {} seconds", limitMs / 1000.0));
      throw;
    } catch (const std::exception& e) {
      logLine(std::string("Request failed: ") + e.what());
      throw;
    }
  }

  logLine(fmt::format("Body read finished, final length: {}", utf8Length(text)));
  log::longText("[ScriptProvider] Response Text", text);
  // Parsing runs after the block closes, so the timer thread and the forwarding are already gone.
  const json answer = parseAnswer(text);
  auto content = answerContent(answer);
  if (!content) {
    log::longText("[ScriptProvider] Empty response structure", answer.dump(2));
    throw Error("Empty response from API");
  }
  return *content;
}

std::string ScriptProvider::generateReversePrompt(const std::string& prompt,
                                                  const std::string& model,
                                                  const std::vector<std::string>& imageUrls,
                                                  const CancelToken& signal) const {
  const std::string url = endpointUrl(config_.baseUrl);
  logLine("Starting Reverse Prompt for model: " + model);
  const ordered_json body = visionRequestBody(model, prompt, imageUrls);
  log::longText("[ScriptProvider] Reverse Prompt Request Body", loggableBody(body));

  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = requestHeaders(config_.apiKey);
  request.body = body.dump();

  HttpResponse response;
  try {
    if (signal.cancelled()) throw CancelledError(kCancelledByUser);
    // No TimeLimit is set up here, so a vision request ends only through the caller's token or the
    // transport.
    response = HttpClient::send(request, signal);
  } catch (const CancelledError&) {
    // The transport's cancel message is replaced by the message the user sees.
    throw CancelledError(kCancelledByUser);
  }
  // The text is read before the status check so the error message can carry the body.
  const std::string text = response.text();
  if (!response.ok()) {
    log::longText(fmt::format("[ScriptProvider] Reverse Prompt API Error: {}", response.status), text, 500);
    throw Error(apiErrorMessage(response.status, text));
  }
  auto content = answerContent(parseAnswer(text));
  if (!content) throw Error("Empty response from Reverse Prompt API");
  return *content;
}

}  // namespace tavrin

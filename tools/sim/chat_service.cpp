/*
 * Serves a scripted OpenAI-compatible chat endpoint on top of SimHttpServer. Every request is
 * first recorded and checked against the required key. A completion then takes the next queued
 * ChatAnswer, or in storyboard mode a generated picture or storyboard answer, or the default
 * answer. That answer is turned into a chat-completion body, or its raw body is used, and may be
 * sent in timed pieces. The queue, the default, the key, storyboard settings and the request log
 * share one mutex. They are changed through the setters or, over HTTP, through /__sim/set, which
 * validates everything before touching any state.
 */
#include "tools/sim/chat_service.h"

#include <set>
#include <stdexcept>

#include "tools/sim/chat_picture.h"
#include "tools/sim/chat_storyboard.h"

namespace tavrin::sim {

using json = nlohmann::json;

namespace {

constexpr const char* kCompletionsPath = "/chat/completions";
constexpr const char* kModelsPath = "/models";
constexpr const char* kModelId = "sim-model";

// Byte offsets where the body is cut into pieces.
std::set<size_t> cutPoints(const std::string& body, const ChatAnswer& answer) {
  // A set keeps the cuts sorted and merges a position produced by both rules. For example,
  // chunkBytes 4 on a 10-byte body gives {4, 8}.
  std::set<size_t> cuts;
  if (answer.chunkBytes > 0)
    for (size_t at = answer.chunkBytes; at < body.size(); at += answer.chunkBytes) cuts.insert(at);
  if (answer.splitInsideChars) {
    // The i + 1 < size bound keeps a lead byte in the last position from adding a cut at the very
    // end.
    for (size_t i = 0; i + 1 < body.size(); ++i) {
      const auto byte = static_cast<unsigned char>(body[i]);
      if (byte >= 0xC0) cuts.insert(i + 1);  // right after a lead byte
    }
  }
  return cuts;
}

// Every piece carries the same chunkDelay. Continuing the example, adding 10 to {4, 8} gives
// pieces [0,4), [4,8) and [8,10).
std::vector<SimResponse::Chunk> pieces(const std::string& body, const ChatAnswer& answer) {
  std::vector<SimResponse::Chunk> chunks;
  size_t from = 0;
  auto cuts = cutPoints(body, answer);
  cuts.insert(body.size());
  for (size_t to : cuts) {
    // Skips zero-length pieces. An empty body has only the cut 0, so it produces no chunks at all.
    if (to <= from) continue;
    chunks.push_back({answer.chunkDelay, body.substr(from, to - from)});
    from = to;
  }
  return chunks;
}

std::string requireText(const json& v, const std::string& key) {
  if (!v.is_string()) throw std::invalid_argument(key + " must be text");
  return v.get<std::string>();
}

int64_t countMember(const json& v, const std::string& key) {
  // Rejects negatives and non-integers, so every delay, size and status parsed from JSON starts at
  // 0 or more.
  if (!v.is_number_integer() || v.get<int64_t>() < 0)
    throw std::invalid_argument(key + " must be a whole number, 0 or more");
  return v.get<int64_t>();
}

bool flagMember(const json& v, const std::string& key) {
  if (!v.is_boolean()) throw std::invalid_argument(key + " must be true or false");
  return v.get<bool>();
}

// What every request gets once the scripted answers are used up.
ChatAnswer defaultChatAnswer() { return ChatAnswer::text("这是模拟服务的回答。"); }

json recordJson(const ChatRequestRecord& r) {
  return {{"method", r.method},
          {"target", r.target},
          {"authorization", r.authorization},
          {"contentType", r.contentType},
          {"body", r.body}};
}

}  // namespace

// Every other factory starts from this one, so it alone sets the defaults: status 200, finish
// reason "stop" and JSON content type.
ChatAnswer ChatAnswer::text(std::string content) {
  ChatAnswer a;
  a.content = std::move(content);
  return a;
}

// Pretty-prints with an indent of 2; the fence itself is added when the body is built.
ChatAnswer ChatAnswer::fencedJson(const json& value) {
  ChatAnswer a = text(value.dump(2));
  a.fenced = true;
  return a;
}

ChatAnswer ChatAnswer::withReasoning(std::string reasoning, std::string content) {
  ChatAnswer a = text(std::move(content));
  a.reasoning = std::move(reasoning);
  return a;
}

ChatAnswer ChatAnswer::truncated(std::string content) {
  ChatAnswer a = text(std::move(content));
  a.finishReason = "length";
  return a;
}

ChatAnswer ChatAnswer::empty() { return text(""); }

// Setting body makes answerCompletion send this text as is, instead of a chat-completion body.
ChatAnswer ChatAnswer::nonJson(std::string body) {
  ChatAnswer a;
  a.body = std::move(body);
  a.contentType = "text/html; charset=utf-8";
  return a;
}

ChatAnswer ChatAnswer::error(int status, std::string message) {
  // Only 401 and 429 get their own type; every other status, 400 included, is reported as
  // "server_error".
  const char* type = status == 401   ? "invalid_request_error"
                     : status == 429 ? "rate_limit_exceeded"
                                     : "server_error";
  ChatAnswer a;
  a.status = status;
  const json error = {{"message", std::move(message)}, {"type", type}, {"code", nullptr}};
  // The content type keeps the "application/json" default.
  a.body = json{{"error", error}}.dump();
  return a;
}

ChatAnswer chatAnswerFromJson(const json& value) {
  if (!value.is_object()) throw std::invalid_argument("an answer must be an object");
  ChatAnswer a;
  // Member order does not matter. Any unknown member throws before the answer is returned, so a
  // bad entry never yields a partial answer.
  for (const auto& [key, v] : value.items()) {
    if (key == "status") {
      const int64_t status = countMember(v, key);
      // Checked as a 64-bit value before narrowing, so a huge number is rejected rather than
      // wrapping into range.
      if (status < 100 || status > 599) throw std::invalid_argument("status must be 100 to 599");
      a.status = static_cast<int>(status);
    } else if (key == "content") a.content = requireText(v, key);
    else if (key == "reasoning") a.reasoning = requireText(v, key);
    else if (key == "fenced") a.fenced = flagMember(v, key);
    else if (key == "finishReason") a.finishReason = requireText(v, key);
    else if (key == "body") a.body = requireText(v, key);
    else if (key == "contentType") a.contentType = requireText(v, key);
    else if (key == "delayMs") a.delay = std::chrono::milliseconds(countMember(v, key));
    else if (key == "chunkBytes") a.chunkBytes = static_cast<size_t>(countMember(v, key));
    else if (key == "splitInsideChars") a.splitInsideChars = flagMember(v, key);
    else if (key == "chunkDelayMs") a.chunkDelay = std::chrono::milliseconds(countMember(v, key));
    else if (key == "drop") a.drop = flagMember(v, key);
    else throw std::invalid_argument("unknown answer member: " + key);
  }
  return a;
}

std::string chatCompletionBody(const ChatAnswer& answer, const std::string& model) {
  // The fence goes on first and the think block is put in front of it. For example, reasoning "r"
  // with fenced content "{}" gives "<think>\nr\n</think>\n\n```json\n{}\n```".
  std::string content = answer.fenced ? "```json\n" + answer.content + "\n```" : answer.content;
  if (answer.reasoning) content = "<think>\n" + *answer.reasoning + "\n</think>\n\n" + content;
  const json body = {
      {"id", "chatcmpl-sim"},
      {"object", "chat.completion"},
      {"created", 1700000000},
      {"model", model},
      {"choices", json::array({{{"index", 0},
                                {"message", {{"role", "assistant"}, {"content", content}}},
                                {"finish_reason", answer.finishReason}}})},
      {"usage", {{"prompt_tokens", 0}, {"completion_tokens", 0}, {"total_tokens", 0}}}};
  // Non-ASCII stays as UTF-8 bytes, as real services send it.
  return body.dump();
}

// The default answer is set before the routes are added, because their handlers can read it.
ChatSim::ChatSim(uint16_t port) : defaultAnswer_(defaultChatAnswer()), server_(port) {
  // Any path ending in /chat/completions: configurations name their base in many ways.
  server_.route("POST", "/", [this](const SimRequest& request) {
    // Other POST paths get a plain 404 that is never recorded.
    if (!request.path.ends_with(kCompletionsPath)) return SimResponse::text("Not Found", 404);
    return answerCompletion(request);
  });
  // Any path ending in /models: the list an OpenAI-compatible service answers, which clients
  // read to check an address and a key.
  server_.route("GET", "/", [this](const SimRequest& request) {
    if (!request.path.ends_with(kModelsPath)) return SimResponse::text("Not Found", 404);
    return answerModels(request);
  });
  server_.route("POST", "/__sim/set", [this](const SimRequest& request) {
    // Bad JSON parses to a discarded value that fails the object check, so it also becomes a 400
    // with the error message.
    try {
      applySettings(json::parse(request.body, nullptr, false));
    } catch (const std::invalid_argument& e) {
      return SimResponse::json({{"error", e.what()}}, 400);
    }
    // Locked only after applySettings returns, because applySettings takes the same non-recursive
    // mutex itself.
    std::lock_guard lock(mutex_);
    return SimResponse::json({{"queued", answers_.size()}});
  });
  server_.route("GET", "/__sim/requests", [this](const SimRequest&) {
    json list = json::array();
    // requests() returns a copy made under the lock, so the list is built without holding the
    // mutex.
    for (const auto& r : requests()) list.push_back(recordJson(r));
    return SimResponse::json(list);
  });
}

void ChatSim::pushAnswer(ChatAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void ChatSim::setAnswers(std::vector<ChatAnswer> answers) {
  std::lock_guard lock(mutex_);
  // Replaces the whole queue instead of appending to it, as pushAnswer does.
  answers_.assign(answers.begin(), answers.end());
}

void ChatSim::setDefaultAnswer(ChatAnswer answer) {
  std::lock_guard lock(mutex_);
  defaultAnswer_ = std::move(answer);
}

void ChatSim::setStoryboardMode(bool on) {
  std::lock_guard lock(mutex_);
  storyboardMode_ = on;
}

void ChatSim::setStoryboardDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  storyboardDelay_ = delay;
}

void ChatSim::setRequiredKey(std::string key) {
  std::lock_guard lock(mutex_);
  requiredKey_ = std::move(key);
}

std::vector<ChatRequestRecord> ChatSim::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void ChatSim::clearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

ChatAnswer ChatSim::nextAnswer(const std::string& requestBody) {
  std::lock_guard lock(mutex_);
  // Scripted answers always come first; storyboard mode only applies once the queue is empty.
  if (answers_.empty() && storyboardMode_) {
    // The demo's model answers picture requests as well as chapters.
    if (auto picture = pictureAnswerFor(requestBody)) return ChatAnswer::text(std::move(*picture));
    ChatAnswer a = ChatAnswer::text(storyboardAnswerFor(requestBody));
    a.delay = storyboardDelay_;
    return a;
  }
  // Copies the default answer, so it serves every later request until it is replaced.
  if (answers_.empty()) return defaultAnswer_;
  ChatAnswer a = std::move(answers_.front());
  answers_.pop_front();
  return a;
}

void ChatSim::applySettings(const json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("settings must be an object");
  // Parse everything first so a bad member changes nothing.
  auto list = [](const json& v, const std::string& key) {
    if (!v.is_array()) throw std::invalid_argument(key + " must be a list of answers");
    std::vector<ChatAnswer> out;
    for (const auto& item : v) out.push_back(chatAnswerFromJson(item));
    return out;
  };
  std::optional<std::vector<ChatAnswer>> answers, push;
  std::optional<ChatAnswer> fallback;
  std::optional<std::string> key;
  std::optional<bool> storyboard;
  std::optional<std::chrono::milliseconds> storyboardDelay;
  bool reset = false;
  // Member order does not matter: reset is only noted here and applied before everything else
  // below.
  for (const auto& [name, v] : changes.items()) {
    if (name == "reset") reset = flagMember(v, name);
    else if (name == "answers") answers = list(v, name);
    else if (name == "push") push = list(v, name);
    else if (name == "defaultAnswer") fallback = chatAnswerFromJson(v);
    else if (name == "requiredKey") key = requireText(v, name);
    else if (name == "storyboard") storyboard = flagMember(v, name);
    else if (name == "storyboardDelayMs") storyboardDelay = std::chrono::milliseconds(countMember(v, name));
    else throw std::invalid_argument("unknown setting: " + name);
  }
  std::lock_guard lock(mutex_);
  // A reset also clears the request log and the key, and brings back the built-in default answer.
  // For example, {"reset": true, "answers": [a]} leaves exactly [a] queued.
  if (reset) {
    answers_.clear();
    requests_.clear();
    requiredKey_.clear();
    defaultAnswer_ = defaultChatAnswer();
    storyboardMode_ = false;
    storyboardDelay_ = std::chrono::milliseconds(0);
  }
  if (answers) answers_.assign(answers->begin(), answers->end());
  // With both present, answers replaces the queue first and push appends after it.
  if (push) answers_.insert(answers_.end(), push->begin(), push->end());
  if (fallback) defaultAnswer_ = *fallback;
  if (key) requiredKey_ = *key;
  if (storyboard) storyboardMode_ = *storyboard;
  if (storyboardDelay) storyboardDelay_ = *storyboardDelay;
}

std::optional<SimResponse> ChatSim::recordAndCheckKey(const SimRequest& request) {
  std::string requiredKey;
  {
    std::lock_guard lock(mutex_);
    // Logged before the key check, so refused requests show up in /__sim/requests too.
    requests_.push_back({request.method, request.target, request.header("authorization"),
                         request.header("content-type"), request.body});
    requiredKey = requiredKey_;
  }
  // The key is compared outside the lock using the copy. It must match "Bearer " plus the key
  // exactly; an empty key lets every request through.
  if (requiredKey.empty() || request.header("authorization") == "Bearer " + requiredKey)
    return std::nullopt;
  ChatAnswer refused = ChatAnswer::error(401, "Incorrect API key provided.");
  return SimResponse::text(*refused.body, 401, refused.contentType);
}

SimResponse ChatSim::answerModels(const SimRequest& request) {
  if (auto refused = recordAndCheckKey(request)) return *refused;
  const json model = {{"id", kModelId}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "tavrin-sim"}};
  return SimResponse::json({{"object", "list"}, {"data", json::array({model})}});
}

SimResponse ChatSim::answerCompletion(const SimRequest& request) {
  if (auto refused = recordAndCheckKey(request)) return *refused;

  const ChatAnswer answer = nextAnswer(request.body);
  SimResponse r;
  // The delay is set before the drop check, so a dropped connection also waits first.
  r.delay = answer.delay;
  if (answer.drop) {
    r.dropConnection = true;
    return r;
  }
  std::string body = answer.body.value_or("");
  if (!answer.body) {
    const json parsed = json::parse(request.body, nullptr, false);
    // Echoes the request's model, or an empty string when the body is not JSON or has no string
    // model.
    const std::string model = parsed.is_object() && parsed.value("model", json()).is_string()
                                  ? parsed["model"].get<std::string>()
                                  : std::string();
    body = chatCompletionBody(answer, model);
  }
  r.status = answer.status;
  r.headers.emplace_back("Content-Type", answer.contentType);
  // Any one option switches to pieces. chunkDelay alone gives a single delayed piece, because
  // cutPoints finds no cuts.
  if (answer.chunkBytes > 0 || answer.splitInsideChars || answer.chunkDelay.count() > 0)
    r.chunks = pieces(body, answer);
  else
    r.body = std::move(body);
  return r;
}

}  // namespace tavrin::sim

#pragma once
// An OpenAI-compatible chat endpoint, simulated: POST .../chat/completions answers in the
// chat-completion shape from a queue of scripted answers (one per request, then the default
// answer), GET .../models lists the one model "sim-model", and every request received is
// recorded so tests can check its body and headers. A required key guards both.
// Tests use it in process; the chat-sim program serves it on a port, scripted through
// POST /__sim/set and inspected through GET /__sim/requests.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/sim_http_server.h"

namespace tavrin::sim {

struct ChatAnswer {
  int status = 200;
  // The assistant's message content; with `reasoning` it is preceded by a <think> block, with
  // `fenced` it is wrapped in a ```json fence.
  std::string content;
  std::optional<std::string> reasoning;
  bool fenced = false;
  std::string finishReason = "stop";  // "length" for a cut-off answer
  // When set, sent as the body instead of a chat completion (error bodies, non-JSON text).
  std::optional<std::string> body;
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};       // before the status line
  size_t chunkBytes = 0;                    // > 0: the body goes out in pieces of this size
  bool splitInsideChars = false;            // pieces end inside every multi-byte character
  std::chrono::milliseconds chunkDelay{0};  // before each piece
  bool drop = false;                        // close the connection without answering

  static ChatAnswer text(std::string content);
  static ChatAnswer fencedJson(const nlohmann::json& value);
  static ChatAnswer withReasoning(std::string reasoning, std::string content);
  // A JSON answer cut off mid-way, as when the model runs out of tokens.
  static ChatAnswer truncated(std::string content);
  static ChatAnswer empty();
  static ChatAnswer nonJson(std::string text);
  // An error status with the body an OpenAI-compatible service sends for it.
  static ChatAnswer error(int status, std::string message);
};

// Members: status, content, reasoning, fenced, finishReason, body, contentType, delayMs,
// chunkBytes, splitInsideChars, chunkDelayMs, drop. Throws std::invalid_argument on a member
// it does not know or of the wrong type.
ChatAnswer chatAnswerFromJson(const nlohmann::json& value);

struct ChatRequestRecord {
  std::string method;
  std::string target;         // as requested, query included
  std::string authorization;  // the Authorization header, empty when absent
  std::string contentType;
  std::string body;
};

// The chat-completion body of an answer to a request for `model`.
std::string chatCompletionBody(const ChatAnswer& answer, const std::string& model);

class ChatSim {
 public:
  explicit ChatSim(uint16_t port = 0);

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }
  // The base address a configuration names: "http://127.0.0.1:PORT/v1".
  std::string baseUrl() const { return server_.baseUrl() + "/v1"; }
  std::string rootUrl() const { return server_.baseUrl(); }

  void pushAnswer(ChatAnswer answer);
  void setAnswers(std::vector<ChatAnswer> answers);
  void setDefaultAnswer(ChatAnswer answer);
  // With no scripted answer left, answer every request with a storyboard made from the chapter
  // in it (the demo) instead of the default answer; picture descriptions and prompt refinements
  // get a plausible text of their kind (see chat_picture.h).
  void setStoryboardMode(bool on);
  // How long a storyboard-mode answer waits before its status line (a slow model).
  void setStoryboardDelay(std::chrono::milliseconds delay);
  // When not empty, requests without "Bearer <key>" get 401.
  void setRequiredKey(std::string key);

  std::vector<ChatRequestRecord> requests() const;
  void clearRequests();

 private:
  // Records the request; answers 401 as the real services do when the required key is missing.
  std::optional<SimResponse> recordAndCheckKey(const SimRequest& request);
  SimResponse answerModels(const SimRequest& request);
  SimResponse answerCompletion(const SimRequest& request);
  ChatAnswer nextAnswer(const std::string& requestBody);
  // {reset, answers, push, defaultAnswer, requiredKey, storyboard, storyboardDelayMs}; throws
  // std::invalid_argument.
  void applySettings(const nlohmann::json& changes);

  mutable std::mutex mutex_;  // guards everything below but the server
  std::deque<ChatAnswer> answers_;
  ChatAnswer defaultAnswer_;
  std::string requiredKey_;
  bool storyboardMode_ = false;
  std::chrono::milliseconds storyboardDelay_{0};
  std::vector<ChatRequestRecord> requests_;
  SimHttpServer server_;  // last: stopped before the state its handlers use goes away
};

}  // namespace tavrin::sim

/*
 * Tests ScriptProvider against a simulated chat service that the fixture starts before each test
 * and stops after it, with every request pointed at that service through config(). The tests check
 * the exact request sent for text and picture calls, which model is chosen, how the endpoint is
 * built from the base address, and that the answer comes back as given. They also check the error
 * message of each failure, the time limit, caller cancellation, and what reaches the log.
 * LogCapture records the broadcast log lines so that tests can look for sizes and markers in them.
 */
#include "core/llm/script_provider.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/chat_service.h"

namespace tavrin {
namespace {

using sim::ChatAnswer;
using sim::ChatSim;

class ScriptProviderTest : public ::testing::Test {
 protected:
  // The simulated service must be running before any provider is built, because config() reads its
  // address.
  void SetUp() override { chat.start(); }
  void TearDown() override { chat.stop(); }

  // Provider "openai" with the simulator's base address; the key defaults to one that every case
  // accepts unless the simulator is given a required key.
  ApiConfig config(std::string key = "sk-test") const {
    ApiConfig c;
    c.provider = "openai";
    c.baseUrl = chat.baseUrl();
    c.apiKey = std::move(key);
    return c;
  }

  // The message of the error a call raises; empty when it returns.
  template <typename Call>
  static std::string failure(Call call) {
    // Any std::exception counts, so the returned text tells failures apart only by their messages,
    // not by their types.
    try {
      call();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

  ChatSim chat;
};

// Collects every log line written while it lives.
class LogCapture {
 public:
  // The listener captures this, so lines_ must outlive the registration; the destructor removes it
  // before the members go away.
  LogCapture()
      : id_(log::addListener([this](const log::Line& line) {
          // The listener may run while lines() is reading, so both sides take mutex_.
          std::lock_guard lock(mutex_);
          lines_.push_back(line.text);
        })) {}
  ~LogCapture() { log::removeListener(id_); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared after mutex_ and lines_, so both exist before the listener that uses them is
  // registered during construction.
  log::ListenerId id_;
};

// No caller model and no configured model give the default gpt-3.5-turbo. The text call adds a
// system message, and the padded key comes back trimmed in the Authorization header.
TEST_F(ScriptProviderTest, TextCallSendsTheExactRequest) {
  chat.pushAnswer(ChatAnswer::text("{\"shots\": []}"));
  const ScriptProvider provider(config("  sk-test  \n"));

  EXPECT_EQ(provider.generateScript("把这一章拆成分镜", "", {}, {}, "原文"), "{\"shots\": []}");

  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test");
  EXPECT_EQ(requests[0].contentType, "application/json");
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-3.5-turbo","messages":[{"role":"system","content":"You are a helpful )"
            R"(assistant that outputs JSON."},{"role":"user","content":"把这一章拆成分镜"}],)"
            R"("max_completion_tokens":12000,"stream":false})");
}

TEST_F(ScriptProviderTest, VisionCallSendsTheExactRequest) {
  // An empty key is still sent, which shows that vision calls skip the missing-key check.
  const ScriptProvider provider(config(""));  // no key check for vision calls

  // No answer was pushed, so the simulator's own default reply comes back.
  EXPECT_EQ(provider.generateScript("描述画面", "doubao-seed-1.6", {},
                                    {"data:image/png;base64,AAAA", "https://x/end.png"}),
            "这是模拟服务的回答。");

  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 1u);
  // With an empty key only the scheme prefix can be relied on.
  EXPECT_TRUE(requests[0].authorization.starts_with("Bearer"));
  // A vision call has no system message. Its content lists the pictures in the given order and
  // puts the text last, and this model also gets "reasoning_effort":"medium".
  EXPECT_EQ(requests[0].body,
            R"({"model":"doubao-seed-1.6","messages":[{"role":"user","content":[)"
            R"({"type":"image_url","image_url":{"url":"data:image/png;base64,AAAA"}},)"
            R"({"type":"image_url","image_url":{"url":"https://x/end.png"}},)"
            R"({"type":"text","text":"描述画面"}]}],)"
            R"("max_completion_tokens":12000,"stream":false,"reasoning_effort":"medium"})");
}

// The caller's model wins over the configured one, which wins over the default. A call is a vision
// call only when the first picture is non-empty, so an empty first picture sends a text call and
// the second address never leaves the process.
TEST_F(ScriptProviderTest, ModelAndKindOfCall) {
  struct Case {
    std::string callerModel, configModel;
    std::vector<std::string> images;
    std::string sentModel;
    bool vision, reasoningEffort;
  } cases[] = {
      {"", "", {}, "gpt-3.5-turbo", false, false},
      {"", "qwen-max", {}, "qwen-max", false, false},
      {"gpt-4o", "qwen-max", {}, "gpt-4o", false, false},
      {"doubao-pro", "", {}, "doubao-pro", false, false},  // text calls never carry it
      {"", "", {"", "https://x/a.png"}, "gpt-3.5-turbo", false, false},  // empty first image
      {"gpt-4o", "", {"https://x/a.png"}, "gpt-4o", true, false},
      {"", "seed-vision", {"https://x/a.png"}, "seed-vision", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callerModel + "/" + c.configModel + "/" + std::to_string(c.images.size()));
    chat.clearRequests();
    ApiConfig cfg = config();
    cfg.model = c.configModel;
    ScriptProvider(cfg).generateScript("p", c.callerModel, {}, c.images);

    const auto requests = chat.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto body = nlohmann::json::parse(requests[0].body);
    EXPECT_EQ(body["model"], c.sentModel);
    // A vision body has one message (no system message); a text body has two.
    EXPECT_EQ(body["messages"].size(), c.vision ? 1u : 2u);
    EXPECT_EQ(body.contains("reasoning_effort"), c.reasoningEffort);
    // Picture addresses appear in the body only for vision calls.
    EXPECT_EQ(requests[0].body.find("https://x/a.png") != std::string::npos, c.vision);
  }
}

// At most one trailing slash is dropped, so "/v1//" keeps one extra slash. A base that already
// ends in /chat/completions is used as it is, and a bare root gets "/chat/completions" appended.
TEST_F(ScriptProviderTest, EndpointRules) {
  const std::string root = chat.rootUrl();
  struct Case {
    std::string base, target;
  } cases[] = {
      {root + "/v1", "/v1/chat/completions"},
      {root + "/v1/", "/v1/chat/completions"},
      {root + "/v1/chat/completions", "/v1/chat/completions"},
      {root + "/v1/chat/completions/", "/v1/chat/completions"},
      {root + "/v1//", "/v1//chat/completions"},
      {root, "/chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    // Both the static rule and the target the simulator actually received are checked, so they
    // cannot drift apart.
    EXPECT_EQ(ScriptProvider::endpointUrl(c.base), root + c.target);
    chat.clearRequests();
    ApiConfig cfg = config();
    cfg.baseUrl = c.base;
    ScriptProvider(cfg).generateScript("p");
    const auto requests = chat.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, c.target);
  }
}

// Reasoning text is wrapped as "<think>\n…\n</think>\n\n" before the content, and the code fence
// around the content is not stripped.
TEST_F(ScriptProviderTest, AnswerComesBackUnchanged) {
  chat.pushAnswer(ChatAnswer::withReasoning("先想一想", "```json\n{\"a\": 1}\n```"));
  EXPECT_EQ(ScriptProvider(config()).generateScript("p"),
            "<think>\n先想一想\n</think>\n\n```json\n{\"a\": 1}\n```");
}

// The content mixes multi-byte UTF-8 characters (CJK, an emoji, a dash, an accented letter), and
// splitInsideChars cuts chunks inside them, so the provider must join bytes before decoding.
TEST_F(ScriptProviderTest, CharactersSplitBetweenChunksComeOutWhole) {
  const std::string content = "第一场：夜，雨。她说「走吧」🌙 — café";
  ChatAnswer answer = ChatAnswer::text(content);
  answer.splitInsideChars = true;
  chat.pushAnswer(answer);
  LogCapture capture;

  EXPECT_EQ(ScriptProvider(config()).generateScript("p"), content);

  int chunkLines = 0;
  for (const auto& line : capture.lines())
    chunkLines += line.starts_with("[ScriptProvider] Received chunk: ") ? 1 : 0;
  // More than ten chunk lines proves the answer really arrived split, so the equality above covers
  // reassembly.
  EXPECT_GT(chunkLines, 10);  // the body really arrived in pieces
}

// A prompt and an answer of over 5000 characters each end in markers. No log line may contain
// either marker or be 1000 characters or longer, yet the request-body and response-text lines must
// still be written.
TEST_F(ScriptProviderTest, WholePromptsAndAnswersStayOutOfTheBroadcastLog) {
  const std::string answer = "开头" + std::string(5000, 'a') + "ANSWER-END";
  const std::string prompt = "剧本" + std::string(5000, 'p') + "PROMPT-END";
  chat.pushAnswer(ChatAnswer::text(answer));
  LogCapture capture;
  EXPECT_EQ(ScriptProvider(config()).generateScript(prompt), answer);

  bool sizeOfAnswer = false;
  bool sizeOfRequest = false;
  for (const auto& line : capture.lines()) {
    EXPECT_EQ(line.find("ANSWER-END"), std::string::npos) << line.substr(0, 80);
    EXPECT_EQ(line.find("PROMPT-END"), std::string::npos) << line.substr(0, 80);
    EXPECT_LT(line.size(), 1000u) << line.substr(0, 80);
    sizeOfAnswer = sizeOfAnswer || line.starts_with("[ScriptProvider] Response Text: ");
    sizeOfRequest = sizeOfRequest || line.starts_with("[ScriptProvider] Request Body: ");
  }
  EXPECT_TRUE(sizeOfAnswer);
  EXPECT_TRUE(sizeOfRequest);
}

TEST_F(ScriptProviderTest, FailuresCarryTheirMessages) {
  auto errorBody = [](int status, const std::string& message) {
    // The expected messages embed the raw error body the simulator sends, taken from the same
    // ChatAnswer::error.
    return ChatAnswer::error(status, message).body.value();
  };
  struct Case {
    std::string name;
    ChatAnswer answer;
    std::string key;
    std::vector<std::string> images;
    std::string message;
    // Defaults to one request; only the missing-key case expects none, because it fails before
    // anything is sent.
    size_t requestsSent = 1;
  } cases[] = {
      {"no key", ChatAnswer::text("x"), "", {},
       "API Key is missing. Please configure it in settings.", 0},
      {"401", ChatAnswer::error(401, "Incorrect API key provided."), "k", {},
       "API Error: 401 Unauthorized - " + errorBody(401, "Incorrect API key provided.")},
      {"429", ChatAnswer::error(429, "slow down"), "k", {},
       "API Error: 429 Too Many Requests - " + errorBody(429, "slow down")},
      {"500", ChatAnswer::error(500, "boom"), "k", {},
       "API Error: 500 Internal Server Error - " + errorBody(500, "boom")},
      {"vision 500", ChatAnswer::error(500, "boom"), "k", {"https://x/a.png"},
       "API Error: 500 Internal Server Error - " + errorBody(500, "boom")},
      {"not json", ChatAnswer::nonJson("<html>502 Bad Gateway</html>"), "k", {},
       "Failed to parse API response as JSON"},
      {"empty content", ChatAnswer::empty(), "k", {}, "Empty response from API"},
      {"vision empty", ChatAnswer::empty(), "k", {"https://x/a.png"},
       "Empty response from Reverse Prompt API"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the simulator's answer queue for each case, so one case's answer cannot leak into
    // the next.
    chat.setAnswers({c.answer});
    chat.clearRequests();
    const ScriptProvider provider(config(c.key));
    EXPECT_EQ(failure([&] { provider.generateScript("p", "", {}, c.images); }), c.message);
    EXPECT_EQ(chat.requests().size(), c.requestsSent);
  }
}

// timeout is in milliseconds and the message prints seconds, so 1500 gives "1.5 seconds" and 1000
// gives "1 seconds". The late answer waits 30 s before replying. The dragging one sends 400 bytes
// in 20-byte pieces 200 ms apart, so 20 pieces take about 4 s; each gap is under the 1 s limit, so
// the limit must cover the whole read.
TEST_F(ScriptProviderTest, TimeLimitWhileWaitingAndWhileReading) {
  ChatAnswer late = ChatAnswer::text("x");
  late.delay = std::chrono::seconds(30);
  ChatAnswer dragging = ChatAnswer::text(std::string(400, 'x'));
  dragging.chunkBytes = 20;
  dragging.chunkDelay = std::chrono::milliseconds(200);
  struct Case {
    ChatAnswer answer;
    int64_t timeout;
    std::string message;
  } cases[] = {
      {late, 1500, "Request timed out after 1.5 seconds"},
      {dragging, 1000, "Request timed out after 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    chat.setAnswers({c.answer});
    ApiConfig cfg = config();
    cfg.timeout = c.timeout;
    const ScriptProvider provider(cfg);
    std::string message;
    try {
      provider.generateScript("p");
    } catch (const CancelledError& e) {
      ADD_FAILURE() << "a time-out is not a cancellation: " << e.what();
    } catch (const Error& e) {
      message = e.what();
    }
    EXPECT_EQ(message, c.message);
  }
  ApiConfig none = config();
  none.timeout = 0;
  // A timeout of 0 falls back to 300000 ms (five minutes).
  EXPECT_EQ(ScriptProvider(none).timeLimitMs(), 300000);
}

// A token cancelled before the call fails at once with "Cancelled by user" and sends no request.
TEST_F(ScriptProviderTest, CallerCancellation) {
  CancelSource already;
  already.cancel();
  const ScriptProvider provider(config());
  EXPECT_EQ(failure([&] { provider.generateScript("p", "", already.token()); }),
            "Cancelled by user");
  EXPECT_TRUE(chat.requests().empty());

  ChatAnswer late = ChatAnswer::text("x");
  late.delay = std::chrono::seconds(30);
  ChatAnswer dragging = ChatAnswer::text(std::string(400, 'x'));
  // 400 bytes in 10-byte pieces 500 ms apart take about 20 s, so the cancel lands in the middle of
  // the read.
  dragging.chunkBytes = 10;
  dragging.chunkDelay = std::chrono::milliseconds(500);
  struct Case {
    std::string name;
    ChatAnswer answer;
    std::vector<std::string> images;
  } cases[] = {{"text, waiting", late, {}},
               {"text, reading", dragging, {}},
               {"vision, waiting", late, {"https://x/a.png"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chat.setAnswers({c.answer});
    chat.clearRequests();
    CancelSource source;
    // The canceller waits until the simulator has recorded the request, then 100 ms more, so
    // cancellation always arrives after sending has begun.
    std::thread canceller([&] {
      test::waitUntil([&] { return !chat.requests().empty(); });
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      source.cancel();
    });
    bool cancelled = false;
    std::string message;
    try {
      provider.generateScript("p", "", source.token(), c.images);
    } catch (const CancelledError& e) {
      cancelled = true;
      message = e.what();
    } catch (const std::exception& e) {
      message = e.what();
    }
    // Joined before the checks so a failing assertion never leaves a joinable thread to be
    // destroyed.
    canceller.join();
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(message, "Cancelled by user");
  }
}

// The simulator rejects any other key, so both the text call and the vision call must really send
// this key. No log line may contain its distinctive part; only its presence and its length (16
// characters) may appear.
TEST_F(ScriptProviderTest, KeyNeverReachesTheLog) {
  const std::string key = "sk-SECRET-7f3a9c";
  chat.setRequiredKey(key);
  // One answer for each of the two calls below.
  chat.setAnswers({ChatAnswer::text("ok"), ChatAnswer::text("ok")});
  LogCapture capture;
  const ScriptProvider provider(config(key));

  EXPECT_EQ(provider.generateScript("p"), "ok");
  EXPECT_EQ(provider.generateScript("p", "", {}, {"https://x/a.png"}), "ok");

  const auto lines = capture.lines();
  bool presence = false;
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
    presence = presence || line == "[ScriptProvider] API Key present: true, length: 16";
  }
  EXPECT_TRUE(presence);
}

}  // namespace
}  // namespace tavrin

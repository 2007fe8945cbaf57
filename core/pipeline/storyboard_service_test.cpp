// StoryboardService against the chat simulator through a real ScriptProvider: every answer
// form a model sends, and what goes out in the request.
#include "core/pipeline/storyboard_service.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/llm/script_provider.h"
#include "tools/sim/chat_service.h"
#include "core/net/charset.h"

namespace tavrin {
namespace {

using sim::ChatAnswer;
using sim::ChatSim;

// One character and one scene; an answer carrying both is expected to give two suggestions, the
// character first.
const json kCharacters = json::parse(R"([{"name": "林月", "image_prompt": "全身照，林月", "description": "女主角"}])");
const json kScenes = json::parse(R"([{"name": "客厅", "image_prompt": "客厅，无人"}])");

// A shot as the model writes it; the tests expect its `characters` to come back under
// `characterNames`.
json shotEntry(int sequence, const std::string& description) {
  return {{"sequence", sequence}, {"description", description}, {"dialogue", "林月：走吧"},
          {"duration", 4},        {"scene", "客厅"},            {"characters", {"林月"}}};
}

// The chat simulator runs for each test. service() builds a fresh StoryboardService whose
// ScriptProvider uses the "openai" provider and points at the simulator's address.
class StoryboardServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { chat.start(); }
  void TearDown() override { chat.stop(); }

  StoryboardService service() const {
    ApiConfig config;
    config.provider = "openai";
    config.baseUrl = chat.baseUrl();
    config.apiKey = "sk-test";
    return StoryboardService(std::make_shared<ScriptProvider>(config));
  }

  ChatSim chat;
};

TEST_F(StoryboardServiceTest, ReadsEveryAnswerForm) {
  const json object = {{"characters", kCharacters}, {"scenes", kScenes},
                       {"shots", {shotEntry(1, "推门而入"), shotEntry(2, "环顾四周")}}};
  // Characters and scenes come first; the cut falls inside the third shot's description.
  const std::string full = json{{"characters", kCharacters}, {"scenes", kScenes},
                                {"shots", {shotEntry(1, "推门而入"), shotEntry(2, "环顾四周"), shotEntry(3, "窗外下着大雨")}}}
                               .dump();
  // The cut ends right after "窗外", inside the third shot's description. Only shots 1 and 2 are
  // complete, so the truncated case expects 2 shots.
  const std::string cut = full.substr(0, full.find("窗外") + std::string("窗外").size());

  ChatAnswer fencedWithReasoning = ChatAnswer::fencedJson(object);
  // The reasoning holds braces that are not JSON, yet the case still expects the fenced object to
  // yield 2 shots.
  fencedWithReasoning.reasoning = "先数一数人物 {不是JSON}";
  struct Case {
    const char* name;
    ChatAnswer answer;
    size_t shots;
    size_t suggestions;
  };
  // Each case names the shot and suggestion counts it expects. A bare list of shots has no
  // characters or scenes, so it gives no suggestions. Text before and after the object must not
  // stop it being found.
  const std::vector<Case> cases = {
      {"fenced with reasoning", fencedWithReasoning, 2, 2},
      {"truncated inside shots", ChatAnswer::truncated(cut), 2, 2},
      {"bare list", ChatAnswer::text(json{shotEntry(1, "推门而入")}.dump(2)), 1, 0},
      {"chatter around", ChatAnswer::text("好的，以下是分镜：\n" + object.dump() + "\n祝拍摄顺利！"), 2, 2},
  };
  for (const auto& c : cases) {
    // One queued answer serves exactly one request, so each case pushes its own before calling.
    chat.pushAnswer(c.answer);
    const StoryboardProposal p = service().generateStoryboard("林月推开门。", {});
    EXPECT_EQ(p.shots.size(), c.shots) << c.name;
    EXPECT_EQ(p.suggestions.size(), c.suggestions) << c.name;
    EXPECT_EQ(p.shots[0]["description"], "推门而入") << c.name;
    EXPECT_EQ(p.shots[0]["characterNames"], json({"林月"})) << c.name;
    if (c.suggestions > 0) {
      EXPECT_EQ(p.suggestions[0]["type"], "character") << c.name;
      EXPECT_EQ(p.suggestions[0]["description"], "女主角") << c.name;
      EXPECT_EQ(p.suggestions[1]["type"], "scene") << c.name;
    }
  }
}

TEST_F(StoryboardServiceTest, SendsTheRequestWithTheWholeChapter) {
  // 200,000 characters over 2,000 lines.
  std::string chapter;
  // 2,000 lines of 99 characters, each closed by a newline or, on the last line, a full stop:
  // 2,000 × 100 = 200,000 characters.
  for (int line = 0; line < 2000; ++line) {
    for (int i = 0; i < 99; ++i) chapter += "雨";
    chapter += line + 1 < 2000 ? "\n" : "。";
  }
  chat.pushAnswer(ChatAnswer::fencedJson({{"shots", {shotEntry(1, "雨夜")}}}));
  const StoryboardProposal p = service().generateStoryboard(chapter, {});
  EXPECT_EQ(p.shots.size(), 1u);

  const auto requests = chat.requests();
  ASSERT_EQ(requests.size(), 1u);
  const json body = json::parse(requests[0].body);
  // The last message must equal storyboardRequest of the full chapter, so none of the 200,000
  // characters is dropped on the way.
  EXPECT_EQ(body["messages"].back()["content"], storyboardRequest(chapter));
}

TEST_F(StoryboardServiceTest, FailuresCarryTheirMessages) {
  const std::string prose = "很抱歉，我不能把这段内容拆成分镜。";
  std::string firstParseError;
  // The expected message for prose is whatever json::parse itself reports on it, passed through
  // toValidUtf8.
  try {
    const json unused = json::parse(prose);
  } catch (const json::exception& e) {
    firstParseError = toValidUtf8(e.what());
  }
  // Three failure kinds: prose fails with the parser's own message, a JSON object with no
  // storyboard in it fails with the format message, and an empty reply fails with the API message.
  const std::vector<std::pair<ChatAnswer, std::string>> cases = {
      {ChatAnswer::text(prose), firstParseError},
      {ChatAnswer::text(R"({"error": "content policy"})"), "AI 返回的数据格式不正确"},
      {ChatAnswer::empty(), "Empty response from API"},
  };
  for (const auto& [answer, message] : cases) {
    chat.pushAnswer(answer);
    try {
      service().generateStoryboard("林月推开门。", {});
      ADD_FAILURE() << "no failure for " << message;
    } catch (const CancelledError&) {
      // The CancelledError branch comes before the Error branch, so a failure that surfaces as a
      // cancellation is reported here as a test failure.
      ADD_FAILURE() << "a failure taken for a cancellation: " << message;
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
}

TEST(StoryboardServiceOffline, SplitsLinesAfterAPauseThatACancelEnds) {
  // A 1 ms pause keeps the offline path quick. "第一幕：开场" becomes one shot whose dialogue is the
  // text after the colon.
  const StoryboardService offline(nullptr, std::chrono::milliseconds(1));
  const StoryboardProposal p = offline.generateStoryboard("第一幕：开场", {});
  ASSERT_EQ(p.shots.size(), 1u);
  EXPECT_EQ(p.shots[0]["dialogue"], "开场");

  CancelSource cancel;
  // The token is cancelled before the call, so the default 2000 ms pause ends at once with
  // CancelledError.
  cancel.cancel();
  EXPECT_THROW(StoryboardService(nullptr).generateStoryboard("第一幕：开场", cancel.token()), CancelledError);
}

}  // namespace
}  // namespace tavrin

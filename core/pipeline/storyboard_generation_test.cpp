// Storyboard generation through the store: the chat simulator answers over a real socket, the
// loop is driven by hand. Failed, cancelled and replaced generations never lose shots.
#include <gtest/gtest.h>

#include <thread>

#include "core/base/error.h"
#include "core/pipeline/storyboard_store_fixture.h"
#include "core/net/charset.h"

namespace tavrin {
namespace {

using sim::ChatAnswer;
using test::LogCapture;
using test::StoryboardStoreTest;
using test::descriptions;
using namespace std::chrono_literals;

// A stand-in for an API workflow that ends with the given text.
class FailingGenerator : public ScriptGenerator {
 public:
  // The flag picks the thrown type: a CancelledError, or a plain Error whose text alone tells the
  // store whether it was a cancellation.
  FailingGenerator(std::string message, bool cancelled) : message_(std::move(message)), cancelled_(cancelled) {}
  // Every argument is ignored and every call throws, so no request is ever sent to the chat
  // simulator.
  std::string generateScript(const std::string&, const std::string&, const CancelToken&,
                             const std::vector<std::string>&, const std::optional<std::string>&) const override {
    if (cancelled_) throw CancelledError(message_);
    throw Error(message_);
  }

 private:
  std::string message_;
  bool cancelled_;
};

// One shot per description, numbered from 1 with duration 4, and empty character and scene lists;
// e.g. {"x"} gives a single shot with sequence 1.
json answerWithShots(const std::vector<std::string>& descriptions) {
  json shots = json::array();
  for (size_t i = 0; i < descriptions.size(); ++i)
    shots.push_back({{"sequence", i + 1}, {"description", descriptions[i]}, {"duration", 4}});
  return {{"characters", json::array()}, {"scenes", json::array()}, {"shots", shots}};
}

TEST_F(StoryboardStoreTest, AGenerationReplacesTheChapterWithMatchedShots) {
  // Two characters share the name 林月, so name matching must choose one of them; the expectations
  // below require the first, lin-1.
  characters = json::parse(R"([{"id": "lin-1", "name": "林月"}, {"id": "lin-2", "name": "林月"}, {"id": "wang", "name": "老王"}])");
  scenes = json::parse(R"([{"id": "room", "name": "客厅"}])");
  const auto old = threeShots(chapter1);
  // The old first shot carries media and the second is selected: the new shots must start without
  // media while the selection id survives the replacement.
  store->updateShot(chapter1, old[0], {{"videoUrl", "old.mp4"}, {"startFrameImageUrl", "old.png"}});
  store->selectShot(old[1]);

  // The proposal has a zero duration, an end scene that is not an asset (走廊), an unknown character
  // (路人) and a scene with no asset (厨房).
  chat.pushAnswer(ChatAnswer::fencedJson(json::parse(R"({
    "characters": [{"name": "林月", "image_prompt": "全身照"}],
    "scenes": [{"name": "客厅", "image_prompt": "室内"}],
    "shots": [
      {"sequence": 1, "description": "林月进门", "dialogue": "林月：我回来了", "duration": 0, "scene": "客厅",
       "end_scene": "走廊", "characters": ["林月", "路人"], "end_characters": [], "videoPrompt": "dolly in"},
      {"sequence": 2, "description": "老王抬头", "scene": "厨房", "characters": ["老王", "林月"]}
    ]})")));
  EXPECT_EQ(generate(chapter1, "林月进门，老王抬头。").status, "completed");

  const json& shots = store->chapterShots(chapter1);
  ASSERT_EQ(shots.size(), 2u);
  const json& a = shots[0];
  EXPECT_EQ(a["chapterId"], chapter1);
  EXPECT_EQ(a["sequence"], 1);
  // A zero duration and a missing duration both come out as 3.
  EXPECT_EQ(a["duration"], 3);
  EXPECT_EQ(a["videoStatus"], "pending");
  EXPECT_EQ(a["sceneId"], "room");
  // 走廊 matches no scene, so only its name is kept and no id is set.
  EXPECT_FALSE(a.contains("endSceneId"));
  EXPECT_EQ(a["endSceneName"], "走廊");
  // Names stay as proposed while ids list only the matched ones, so 路人 appears in the names but
  // has no id.
  EXPECT_EQ(a["characterNames"], json({"林月", "路人"}));
  EXPECT_EQ(a["characterIds"], json({"lin-1"}));
  // An empty end_characters list gives an empty id list, whereas shot b, which has no such key,
  // gets no endCharacterIds at all.
  EXPECT_EQ(a["endCharacterIds"], json::array());
  EXPECT_EQ(a["videoPrompt"], "dolly in");
  EXPECT_FALSE(a.contains("videoUrl"));
  const json& b = shots[1];
  EXPECT_EQ(b["duration"], 3);
  EXPECT_FALSE(b.contains("sceneId"));
  // Ids follow the order of the proposed names: 老王 first, then 林月.
  EXPECT_EQ(b["characterIds"], json({"wang", "lin-1"}));
  EXPECT_FALSE(b.contains("endCharacterIds"));
  EXPECT_NE(a["id"], b["id"]);
  for (const auto& id : old) EXPECT_NE(a["id"], id);

  // The proposal names one character and one scene, and exactly two suggestions are expected.
  EXPECT_EQ(store->chapterSuggestions(chapter1).size(), 2u);
  EXPECT_FALSE(store->isGenerating());
  EXPECT_EQ(store->generationProgress(), 100);
  // The selection is still old[1] although that shot is no longer in the chapter.
  EXPECT_EQ(store->selectedShotId(), old[1]);
  EXPECT_TRUE(takeNotices().empty());
  EXPECT_TRUE(fileHolds({{"shots", {{chapter1, shots}}}, {"suggestions", {{chapter1, store->chapterSuggestions(chapter1)}}}}));
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, ProgressTicksUpToNinetyUntilCancelled) {
  const auto old = threeShots(chapter1);
  const json before = store->chapterShots(chapter1);
  ChatAnswer slow = ChatAnswer::fencedJson(answerWithShots({"x"}));
  // The 30 s delay keeps the request open, so only the ticker moves the progress.
  slow.delay = 30s;
  chat.pushAnswer(slow);
  LogCapture logs;
  auto outcome = start(chapter1, "文本");
  EXPECT_TRUE(store->isGenerating());
  EXPECT_EQ(store->generationProgress(), 0);
  // Just short of the first tick nothing has moved.
  loop.advance(499ms);
  EXPECT_EQ(store->generationProgress(), 0);
  // Each tick adds 10 up to the cap of 90; later ticks keep firing but leave it at 90.
  for (int expected : {10, 20, 30, 40, 50, 60, 70, 80, 90, 90, 90}) {
    loop.advance(StoryboardStore::kProgressTick);
    EXPECT_EQ(store->generationProgress(), expected);
  }
  // Waiting for the request to reach the simulator makes the cancel hit a live transfer.
  ASSERT_TRUE(test::waitUntil([&] { return chat.requests().size() == 1; }));

  // Cancelling resets progress to 0 at once and stops the ticker; the outcome is reported later,
  // when the job's result comes back to the loop.
  store->cancelGeneration();
  EXPECT_FALSE(store->isGenerating());
  EXPECT_EQ(store->generationProgress(), 0);
  EXPECT_EQ(loop.pendingTimers(), 0u);  // the ticker stopped
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_EQ(outcome->value().status, "cancelled");
  EXPECT_TRUE(logs.has("Storyboard generation cancelled"));
  EXPECT_EQ(store->chapterShots(chapter1), before);
  EXPECT_TRUE(takeNotices().empty());
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, CancellingMidStreamKeepsTheShots) {
  const auto old = threeShots(chapter1);
  const json before = store->chapterShots(chapter1);
  ChatAnswer streamed = ChatAnswer::fencedJson(answerWithShots({"新的一", "新的二", "新的三"}));
  // 40-byte pieces every 200 ms: the 500 ms sleep lets a few arrive, so the cancel falls in the
  // middle of a partial answer that must never become shots.
  streamed.chunkBytes = 40;
  streamed.chunkDelay = 200ms;
  chat.pushAnswer(streamed);
  auto outcome = start(chapter1, "文本");
  ASSERT_TRUE(test::waitUntil([&] { return chat.requests().size() == 1; }));
  std::this_thread::sleep_for(500ms);  // a few pieces have arrived
  store->cancelGeneration();
  ASSERT_TRUE(waitFor(outcome));
  EXPECT_EQ(outcome->value().status, "cancelled");
  EXPECT_EQ(store->chapterShots(chapter1), before);
  EXPECT_FALSE(store->isGenerating());
  EXPECT_TRUE(takeNotices().empty());
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, AReplacedGenerationLeavesTheNewOneAlone) {
  ChatAnswer first = ChatAnswer::fencedJson(answerWithShots({"旧请求"}));
  first.delay = 30s;
  ChatAnswer second = ChatAnswer::fencedJson(answerWithShots({"新请求一", "新请求二"}));
  second.delay = 1500ms;
  // The first answer waits 30 s and the second 1.5 s, so the replaced request is still running
  // when the new one starts.
  chat.setAnswers({first, second});

  auto replaced = start(chapter1, "第一次");
  ASSERT_TRUE(test::waitUntil([&] { return chat.requests().size() == 1; }));
  loop.advance(1000ms);
  // 1000 ms is two ticks: 10 + 10 = 20.
  EXPECT_EQ(store->generationProgress(), 20);
  // Starting again drops the first generation, cancelling its token and its ticker, and restarts
  // progress at 0.
  auto newer = start(chapter1, "第二次");
  EXPECT_EQ(store->generationProgress(), 0);

  // The first request ends (aborted) while the second still runs.
  ASSERT_TRUE(waitFor(replaced));
  // The first result carries the old id, so it is reported as cancelled without touching the newer
  // generation's state.
  EXPECT_EQ(replaced->value().status, "cancelled");
  ASSERT_FALSE(newer->has_value());
  EXPECT_TRUE(store->isGenerating());
  // One tick of the new ticker gives 10, so it counts from 0 and not from the replaced run's 20.
  loop.advance(StoryboardStore::kProgressTick);
  EXPECT_EQ(store->generationProgress(), 10);

  ASSERT_TRUE(waitFor(newer));
  EXPECT_EQ(newer->value().status, "completed");
  EXPECT_EQ(descriptions(store->chapterShots(chapter1)), (std::vector<std::string>{"新请求一", "新请求二"}));
  EXPECT_FALSE(store->isGenerating());
  EXPECT_EQ(store->generationProgress(), 100);
  EXPECT_EQ(loop.pendingTimers(), 0u);
  EXPECT_TRUE(takeNotices().empty());
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, FailuresShowANoticeAndKeepTheShots) {
  const auto old = threeShots(chapter1);
  const json before = store->chapterShots(chapter1);
  const std::string prose = "抱歉，我无法完成。";
  std::string parseError;
  try {
    // The prose is parsed here only so that the expected text is the JSON library's own message
    // for the same input.
    const json unused = json::parse(prose);
  } catch (const json::exception& e) {
    // Made valid UTF-8, because the outcome's error has to serialise as whole characters.
    parseError = toValidUtf8(e.what());
  }
  ChatAnswer never = ChatAnswer::fencedJson(answerWithShots({"太迟"}));
  never.delay = 30s;
  struct Case {
    ChatAnswer answer;
    std::optional<int64_t> timeoutMs;
    std::string text;  // empty: starts with "API Error: 500"
  };
  // Plain prose, JSON without shots, an HTTP 500, and a 30 s answer against a 0.5 s timeout.
  const std::vector<Case> cases = {
      {ChatAnswer::text(prose), std::nullopt, parseError},
      {ChatAnswer::text(R"({"error": "content policy"})"), std::nullopt, "AI 返回的数据格式不正确"},
      {ChatAnswer::error(500, "upstream exploded"), std::nullopt, ""},
      {never, 500, "Request timed out after 0.5 seconds"},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh provider; only the last one sets a timeout.
    generator = providerFor(chat.baseUrl(), c.timeoutMs);
    chat.pushAnswer(c.answer);
    const GenerationOutcome outcome = generate(chapter1, "文本");
    const auto notices = takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "分镜生成失败");
    EXPECT_EQ(notices[0].variant, "destructive");
    // rfind at position 0 is a prefix check, so any detail after the status is accepted.
    if (c.text.empty()) EXPECT_EQ(notices[0].text.rfind("API Error: 500", 0), 0u) << notices[0].text;
    else EXPECT_EQ(notices[0].text, c.text);
    EXPECT_EQ(outcome.status, "failed");
    // The outcome's error and the notice text must be the same string.
    EXPECT_EQ(outcome.error, notices[0].text);
    EXPECT_NO_THROW(json(outcome.error).dump());  // whole characters only: it crosses the bridge
    EXPECT_FALSE(store->isGenerating());
    EXPECT_EQ(store->chapterShots(chapter1), before);
  }
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, EveryCancellationTextIsACancellationAndOtherFailuresAreNot) {
  const auto old = threeShots(chapter1);
  const json before = store->chapterShots(chapter1);
  // Each case is the message, whether it is thrown as a CancelledError, and the expected status;
  // only the first is thrown as a CancelledError, so the other texts must be recognised as
  // cancellations from their wording alone, while an empty message is a plain failure.
  const std::vector<std::tuple<std::string, bool, std::string>> cases = {
      {"Cancelled by user", true, "cancelled"}, {"用户取消了操作", false, "cancelled"},
      {"轮询已取消", false, "cancelled"},         {"Cancelled", false, "cancelled"},
      {"", false, "failed"},
  };
  for (const auto& [message, asCancelledError, status] : cases) {
    // A generator that fails on every call, so each case ends before any answer.
    generator = std::make_shared<FailingGenerator>(message, asCancelledError);
    EXPECT_EQ(generate(chapter1, "文本").status, status) << message;
    EXPECT_EQ(store->chapterShots(chapter1), before);
  }
  // With generatorError set, the failure's notice text is that string and no timer is left
  // pending.
  generatorError = "不支持的接口类型";
  EXPECT_EQ(generate(chapter1, "文本").status, "failed");
  EXPECT_FALSE(store->isGenerating());
  EXPECT_EQ(loop.pendingTimers(), 0u);
  const auto notices = takeNotices();
  ASSERT_EQ(notices.size(), 2u);
  // The empty message falls back to the default text; the cancellations add no notice, so there
  // are only two.
  EXPECT_EQ(notices[0].text, "请检查网络或API配置");
  EXPECT_EQ(notices[1].text, "不支持的接口类型");
  EXPECT_EQ(store->chapterShots(chapter1), before);
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, WithoutAnEndpointTheLinesBecomeShots) {
  // With no generator the store splits the text by lines and marks the generation offline.
  generator = nullptr;
  EXPECT_EQ(generate(chapter1, "第一幕：开场").status, "completed");
  const json& shots = store->chapterShots(chapter1);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0]["description"], "第一幕：开场");
  // The dialogue is the part after the full-width colon.
  EXPECT_EQ(shots[0]["dialogue"], "开场");
  EXPECT_EQ(store->chapterSuggestions(chapter1), json::array());
  // Placeholder shots are said to be a plain split, not a model's answer.
  const auto notices = takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "未设置分镜脚本接口");
  EXPECT_EQ(notices[0].text,
            "已按行拆分为占位分镜；在 系统设置 → API 配置 中添加语言模型接口并选为分镜脚本接口后可由 AI 生成。");
  // The offline notice uses the default variant, not the destructive one used for failures.
  EXPECT_EQ(notices[0].variant, "default");

  // A chapter of 200,000 characters: 2,000 lines, 2,000 shots.
  std::string chapter;
  // 2,000 lines of 99 characters plus a newline: 2,000 × 100 = 200,000 characters.
  for (int line = 0; line < 2000; ++line) {
    for (int i = 0; i < 99; ++i) chapter += "风";
    chapter += "\n";
  }
  EXPECT_EQ(generate(chapter2, chapter).status, "completed");
  EXPECT_EQ(store->chapterShots(chapter2).size(), 2000u);
  // Sequences count from 1, so the last of 2,000 shots is 2000.
  EXPECT_EQ(store->chapterShots(chapter2).back()["sequence"], 2000);
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardStoreTest, TheChapterEditorStartsOnlyWithAnEndpointAndText) {
  struct Refusal {
    bool configured;
    std::string text;
    std::string title, notice;
  };
  // Each refusal gives the script status, the text, and the notice expected.
  const std::vector<Refusal> refusals = {
      {false, "第一幕", "配置缺失", "请先在设置中指定'分镜脚本接口'"},
      // The endpoint is checked before the text.
      {false, "", "配置缺失", "请先在设置中指定'分镜脚本接口'"},
      {true, " \n\u3000", "内容为空", "章节内容为空，无法生成分镜"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.text);
    store->setScriptStatus({r.configured, std::nullopt});
    // A refusal starts nothing and does not open the storyboard screen.
    EXPECT_FALSE(store->generateFromEditor(chapter1, r.text));
    EXPECT_FALSE(store->isGenerating());
    EXPECT_EQ(storyboardShown, 0);
    const auto notices = takeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, r.title);
    EXPECT_EQ(notices[0].text, r.notice);
    EXPECT_EQ(notices[0].variant, "destructive");
  }

  chat.pushAnswer(ChatAnswer::fencedJson(answerWithShots({"开门"})));
  // An accepted start opens the storyboard screen once and is generating at once.
  EXPECT_TRUE(store->generateFromEditor(chapter1, "开门。"));
  EXPECT_EQ(storyboardShown, 1);
  EXPECT_TRUE(store->isGenerating());
  // One generation at a time: a second start is refused without a word.
  EXPECT_FALSE(store->generateFromEditor(chapter1, "开门。"));
  EXPECT_EQ(storyboardShown, 1);
  ASSERT_TRUE(test::waitUntil([&] {
    // The result is posted back to the loop, which the test drives by hand, so the loop must run
    // while the test waits.
    loop.runPending();
    return !store->isGenerating();
  }, std::chrono::seconds(20)));
  EXPECT_EQ(descriptions(store->chapterShots(chapter1)), std::vector<std::string>{"开门"});
  EXPECT_TRUE(takeNotices().empty());
  // The refused second start sent no request.
  EXPECT_EQ(chat.requests().size(), 1u);
  EXPECT_EQ(mirror, store->snapshot());
}

}  // namespace
}  // namespace tavrin

// The storyboard.* bridge methods: param shapes, and generateStoryboard answering when its
// generation ends, with the chat simulator as the language model.
#include "server/storyboard_methods.h"

#include <gtest/gtest.h>

#include <future>

#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/pipeline/storyboard_store.h"
#include "core/llm/script_provider.h"
#include "core/testsupport/temp_dir.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"
#include "tools/sim/chat_service.h"

namespace tavrin {
namespace {

using sim::ChatAnswer;
using namespace std::chrono_literals;

// Runs a real StoryboardStore on an AppLoop with a two-worker job pool and the chat simulator as
// the language model. The context's callbacks answer fixed data and count or keep what the store
// asks of the rest of the app.
class StoryboardMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The simulator starts before its baseUrl is handed to the provider, and the loop starts
    // before the store is built on it.
    chat.start();
    loop.start();
    ApiConfig config;
    config.provider = "openai";
    config.baseUrl = chat.baseUrl();
    config.apiKey = "sk-test";
    auto provider = std::make_shared<ScriptProvider>(config);
    StoryboardContext context;
    // Every chapter belongs to project p1, and no characters or scenes exist to begin with.
    context.projectOfChapter = [](const std::string&) { return std::optional<std::string>("p1"); };
    context.characters = [](const std::string&) { return json::array(); };
    context.scenes = [](const std::string&) { return json::array(); };
    // Each scene the store adds is kept for the checks and always gets the id scene-1.
    context.addScene = [this](json record) {
      addedScenes.push_back(record);
      return std::string("scene-1");
    };
    context.scriptGenerator = [provider] { return provider; };
    context.clearOtherSelections = [this] { ++otherSelectionsCleared; };
    context.showStoryboardScreen = [this] { ++storyboardShown; };
    // The store is built on the loop thread. The registry keeps a reference to it, so it must
    // outlive any call.
    loop.invoke([&] { store = std::make_unique<StoryboardStore>(loop, jobs, events, nullptr, std::move(context)); });
    registerStoryboardMethods(rpc, *store);
  }
  void TearDown() override {
    loop.invoke([&] { store.reset(); });
    // The store is reset while the loop still runs, and the pool is joined before the loop and the
    // simulator stop.
    jobs.join();
    loop.stop();
    chat.stop();
  }

  // The answer as the bridge would send it.
  std::future<json> callLater(const std::string& method, const json& params = json::object()) {
    // Through text, as the bridge sends it: an answer that cannot be written fails here.
    return std::async(std::launch::deferred, [answer = test::callLater(rpc, method, params)]() mutable {
      // The call is made now, when the lambda is built; the round trip through dump and parse
      // waits until get(), because the launch is deferred.
      return json::parse(answer.get().dump());
    });
  }
  json call(const std::string& method, const json& params = json::object()) {
    // Blocks until the method answers, however late that is.
    return callLater(method, params).get();
  }

  sim::ChatSim chat;
  EventBus events;
  AppLoop loop;
  JobPool jobs{2};
  RpcRegistry rpc{loop, jobs};
  std::vector<json> addedScenes;
  int otherSelectionsCleared = 0;
  int storyboardShown = 0;
  std::unique_ptr<StoryboardStore> store;
};

TEST_F(StoryboardMethodsTest, GenerateAnswersWhenTheGenerationEnds) {
  // The simulator's first answer is fenced JSON with one shot and one scene.
  chat.pushAnswer(ChatAnswer::fencedJson({{"shots", {{{"sequence", 1}, {"description", "开门"}}}},
                                          {"scenes", {{{"name", "客厅"}, {"image_prompt", "室内"}}}}}));
  // generateStoryboard answers only once the generation has ended, with status completed.
  EXPECT_EQ(call("storyboard.generateStoryboard", {{"chapterId", "ch"}, {"text", "开门。"}}),
            json({{"result", {{"status", "completed"}}}}));
  loop.invoke([&] { EXPECT_EQ(store->chapterShots("ch")[0]["description"], "开门"); });

  // A parse error quotes the bytes it stopped at; the answer still crosses the bridge.
  chat.pushAnswer(ChatAnswer::text("抱歉，无法完成。"));
  const json failed = call("storyboard.generateStoryboard", {{"chapterId", "ch"}, {"text", "开门。"}});
  EXPECT_EQ(failed["result"]["status"], "failed");
  EXPECT_NE(failed["result"]["error"].get<std::string>().find("parse error"), std::string::npos);

  ChatAnswer slow = ChatAnswer::fencedJson({{"shots", {{{"sequence", 1}}}}});
  // The 30 s delay keeps the third generation running long enough to cancel it.
  slow.delay = 30s;
  chat.pushAnswer(slow);
  auto pending = callLater("storyboard.generateStoryboard", {{"chapterId", "ch"}, {"text", "开门。"}});
  // Waiting for the simulator's third request puts the generation in flight before it is
  // cancelled.
  ASSERT_TRUE(test::waitUntil([&] { return chat.requests().size() == 3; }));
  EXPECT_EQ(call("storyboard.cancelGeneration"), json({{"result", nullptr}}));
  // The pending call then answers with cancelled, not with the slow answer's shots.
  EXPECT_EQ(pending.get(), json({{"result", {{"status", "cancelled"}}}}));
  // Neither the failed run nor the cancelled one has replaced the first run's shots.
  loop.invoke([&] { EXPECT_EQ(store->chapterShots("ch")[0]["description"], "开门"); });
}

TEST_F(StoryboardMethodsTest, TheChapterEditorsStartAnswersAtOnce) {
  // Before setScriptStatus is called with true, the editor's start is refused and answers started
  // false.
  EXPECT_EQ(call("storyboard.generateFromEditor", {{"chapterId", "ch"}, {"text", "开门。"}}),
            json({{"result", {{"started", false}}}}));
  loop.invoke([&] { store->setScriptStatus({true, std::nullopt}); });
  ChatAnswer slow = ChatAnswer::fencedJson({{"shots", {{{"sequence", 1}, {"description", "开门"}}}}});
  slow.delay = 30s;
  chat.pushAnswer(slow);
  // Now it answers started true at once, although the simulator's answer takes 30 s.
  EXPECT_EQ(call("storyboard.generateFromEditor", {{"chapterId", "ch"}, {"text", "开门。"}}),
            json({{"result", {{"started", true}}}}));
  loop.invoke([&] {
    // The store is still generating and has shown the storyboard screen once; the generation is
    // then cancelled on the loop.
    EXPECT_TRUE(store->isGenerating());
    EXPECT_EQ(storyboardShown, 1);
    store->cancelGeneration();
  });
}

TEST_F(StoryboardMethodsTest, ActionsTakeTheRecordsFieldNames) {
  // insertShot with no shot adds an empty record at index 0; addShot then adds another with
  // sequence 2.
  const std::string id = call("storyboard.insertShot", {{"chapterId", "ch"}, {"index", 0}})["result"]["shotId"];
  const std::string added =
      call("storyboard.addShot", {{"chapterId", "ch"}, {"shot", {{"description", "b"}, {"sequence", 2}}}})["result"]["shotId"];
  EXPECT_EQ(call("storyboard.updateShot", {{"chapterId", "ch"}, {"shotId", id}, {"changes", {{"description", "a"}}}}),
            json({{"result", nullptr}}));
  // Moving index 1 to 0 puts the added shot first, and the checks below find its sequence
  // renumbered to 1.
  EXPECT_EQ(call("storyboard.reorderShots", {{"chapterId", "ch"}, {"from", 1}, {"to", 0}}), json({{"result", nullptr}}));
  EXPECT_EQ(call("storyboard.selectShot", {{"shotId", added}}), json({{"result", nullptr}}));
  EXPECT_EQ(call("storyboard.setVideoWorkflowId", {{"workflowId", "wan"}}), json({{"result", nullptr}}));
  EXPECT_EQ(call("storyboard.setSuggestions", {{"chapterId", "ch"}, {"suggestions", {{{"name", "客厅"}, {"type", "scene"}}}}}),
            json({{"result", nullptr}}));
  // Adding suggestion 0 passes its record to context.addScene and clears the other selections
  // once.
  EXPECT_EQ(call("storyboard.addSuggestion", {{"chapterId", "ch"}, {"index", 0}}), json({{"result", nullptr}}));
  EXPECT_EQ(otherSelectionsCleared, 1);
  const std::string manual = call("storyboard.addManualShot", {{"chapterId", "ch"}})["result"]["shotId"];
  loop.invoke([&] {
    const json& shots = store->chapterShots("ch");
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[0]["id"], added);
    EXPECT_EQ(shots[0]["sequence"], 1);
    EXPECT_EQ(shots[1]["description"], "a");
    EXPECT_EQ(shots[2]["id"], manual);
    // The manual shot is appended third with sequence 3.
    EXPECT_EQ(shots[2]["sequence"], 3);
    EXPECT_EQ(store->selectedShotId(), added);
    EXPECT_EQ(store->videoWorkflowId(), "wan");
  });
  ASSERT_EQ(addedScenes.size(), 1u);
  EXPECT_EQ(addedScenes[0]["name"], "客厅");

  // Each case breaks one rule: a missing member, a negative or fractional index, a non-object shot
  // or changes, a string where a number is needed, a list of numbers, or a text param given as a
  // number.
  const std::vector<std::pair<std::string, json>> invalid = {
      {"storyboard.generateStoryboard", {{"chapterId", "ch"}}},
      {"storyboard.insertShot", {{"chapterId", "ch"}, {"index", -1}}},
      {"storyboard.insertShot", {{"chapterId", "ch"}, {"index", 0}, {"shot", "x"}}},
      {"storyboard.addShot", {{"chapterId", "ch"}}},
      {"storyboard.updateShot", {{"chapterId", "ch"}, {"shotId", id}, {"changes", json::array()}}},
      {"storyboard.reorderShots", {{"chapterId", "ch"}, {"from", "1"}, {"to", 0}}},
      {"storyboard.setShots", {{"chapterId", "ch"}, {"shots", {1, 2}}}},
      {"storyboard.selectShot", json::object()},
      {"storyboard.addManualShot", json::object()},
      {"storyboard.generateFromEditor", {{"chapterId", "ch"}}},
      {"storyboard.generateFromEditor", {{"chapterId", "ch"}, {"text", 3}}},
      {"storyboard.removeSuggestion", {{"chapterId", "ch"}, {"index", 0.5}}},
  };
  // Each bad call must answer the InvalidParams code; the method and params are printed when it
  // does not.
  for (const auto& [method, params] : invalid)
    EXPECT_EQ(call(method, params)["error"]["code"], rpc::kInvalidParams) << method << " " << params;
}

}  // namespace
}  // namespace tavrin

// The asset library's generation methods over the real view jobs: param shapes, each call
// answering its task at once (and the live task again), and refusals before any task starts.
#include "server/view_methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pipeline/view_job_fixture.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"

namespace tavrin {
namespace {

// Combines the view-job fixture with an RpcRegistry. SetUp opens kProject with characters ch1 and
// ch2, where ch2 has no prompt, and scene s1.
class ViewMethodsTest : public ::testing::Test, public test::ViewJobFixture {
 protected:
  void SetUp() override {
    registerViewMethods(rpc, *jobs);
    openProject(kProject,
                json::array({{{"id", "ch1"}, {"storyId", kProject}, {"name", "阿明"}, {"prompt", "少年"}},
                             {{"id", "ch2"}, {"storyId", kProject}, {"name", "无词"}}}),
                json::array({{{"id", "s1"}, {"storyId", kProject}, {"name", "街道"}, {"prompt", "雨夜街道"}}}));
  }
  // Jobs stay live long enough for the calls that follow.
  void answerSlowly() {
    // Each simulated webhook answer is delayed by 500 ms.
    services.webhook().updateOptions([](sim::WebhookOptions& o) { o.slow = std::chrono::milliseconds(500); });
  }
  json call(const std::string& method, const json& params) {
    // The answer is dumped and parsed again so it reads as plain JSON.
    return json::parse(test::callAndWait(rpc, method, params).dump());
  }

  // Built from the fixture's loop and pool, which exist already because base classes are
  // constructed before members.
  RpcRegistry rpc{loop, pool};
};

TEST_F(ViewMethodsTest, ParamsOfTheWrongShapeAreRefused) {
  // The cases are an unknown view, a missing view, a view given to generateAllViews, a numeric
  // sceneId, an unknown type, a reference of two kinds, and an upload without a name.
  const std::pair<const char*, json> bad[] = {
      {"assets.generateView", {{"characterId", "ch1"}, {"view", "top"}}},
      {"assets.generateView", {{"characterId", "ch1"}}},
      {"assets.generateAllViews", {{"characterId", "ch1"}, {"view", "front"}}},
      {"assets.generateSceneImage", {{"sceneId", 3}}},
      {"assets.generateCreationImage", {{"type", "prop"}, {"prompt", "x"}}},
      {"assets.generateCreationImage", {{"type", "scene"}, {"prompt", "x"}, {"reference", {{"resourceId", "r"}, {"upload", {{"path", "p"}, {"name", "n"}}}}}}},
      {"assets.generateCreationImage", {{"type", "scene"}, {"prompt", "x"}, {"reference", {{"upload", {{"path", "p"}}}}}}},
  };
  // Every case must answer -32602, the JSON-RPC invalid-params code.
  for (const auto& [method, params] : bad) EXPECT_EQ(call(method, params)["error"]["code"], -32602) << method << params.dump();
}

TEST_F(ViewMethodsTest, EachGenerationAnswersItsTaskAtOnce) {
  answerSlowly();
  // configId null is accepted as no config.
  const json first = call("assets.generateView", {{"characterId", "ch1"}, {"view", "front"}, {"configId", nullptr}});
  const std::string taskId = first["result"]["taskId"];
  ASSERT_FALSE(taskId.empty()) << first.dump();
  // One job per character: all three views while the front view runs answer the same task.
  EXPECT_EQ(call("assets.generateAllViews", {{"characterId", "ch1"}})["result"]["taskId"], taskId);
  const json scene = call("assets.generateSceneImage", {{"sceneId", "s1"}, {"workflowId", nullptr}});
  // A scene gets its own job, separate from the character's.
  EXPECT_NE(scene["result"]["taskId"], taskId);
  const json creation = call("assets.generateCreationImage",
                             {{"type", "scene"}, {"prompt", "山谷"}, {"seed", -1}, {"reference", nullptr}});
  EXPECT_TRUE(creation["result"]["taskId"].is_string()) << creation.dump();
  // Both live tasks report the kind "view".
  for (const json& t : {task(taskId), task(scene["result"]["taskId"])}) EXPECT_EQ(t["kind"], "view");
}

TEST_F(ViewMethodsTest, RefusalsStartNoTask) {
  const std::pair<const char*, json> refused[] = {
      {"assets.generateView", {{"characterId", "gone"}, {"view", "side"}}},
      {"assets.generateView", {{"characterId", "ch2"}, {"view", "front"}}},  // no prompt
      {"assets.generateSceneImage", {{"sceneId", "gone"}}},
  };
  // The params are well formed, so the refusals come back as -32000, not as invalid params. They
  // cover an unknown character, a character without a prompt and an unknown scene.
  for (const auto& [method, params] : refused) EXPECT_EQ(call(method, params)["error"]["code"], -32000) << params.dump();
  // No task may exist after any of the refusals.
  EXPECT_EQ(loop.invoke([&] { return assets->tasks().size(); }), 0u);
}

}  // namespace
}  // namespace tavrin

// The regeneration.* bridge methods over the real regeneration core and the chat simulator:
// param shapes, a dialog session stopping its own model calls only, and a render answering its
// task at once.
#include "server/regeneration_methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/llm/script_provider.h"
#include "core/pipeline/frame_job_fixture.h"
#include "core/pipeline/regeneration.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"
#include "tools/sim/chat_service.h"

namespace tavrin {
namespace {

// FrameJobFixture supplies the loop, pool, assets, events, images, projects and finished helpers
// used here. The regeneration core is built inside loop.invoke and is also reset there in
// TearDown.
class RegenerationMethodsTest : public ::testing::Test, public test::FrameJobFixture {
 protected:
  void SetUp() override {
    chat.start();
    setup.project = projects[kProject];
    setup.defaultComfyUiImageConfigId = "comfy";
    loop.invoke([this] {
      RegenerationContext context;
      // Every request for a script generator builds a fresh ScriptProvider aimed at the chat
      // simulator with a test key.
      context.scriptProvider = [this](const std::string&) -> std::shared_ptr<const ScriptGenerator> {
        ApiConfig config;
        config.id = "chat";
        config.provider = "openai";
        config.baseUrl = chat.baseUrl();
        config.apiKey = "sk-test";
        config.timeout = 20000;
        return std::make_shared<ScriptProvider>(config);
      };
      // readSetup returns the fixture's setup as it is at call time.
      context.readSetup = [this] { return setup; };
      regeneration = std::make_unique<Regeneration>(loop, pool, *assets, events, images, std::move(context));
    });
    // The options callback answers fixed empty lists and no default config.
    registerRegenerationMethods(rpc, pool, *regeneration, [] {
      return json{{"endpoints", json::array()}, {"defaultConfigId", nullptr}, {"workflows", json::array()}};
    });
  }
  void TearDown() override {
    loop.invoke([this] { regeneration.reset(); });
    chat.stop();
  }

  sim::ChatSim chat;
  std::unique_ptr<Regeneration> regeneration;
  RpcRegistry rpc{loop, pool};
};

TEST_F(RegenerationMethodsTest, ParamsOfTheWrongShapeAreRefused) {
  // The cases are a missing imageUrl, a missing request, an unknown kind, a denoise of 2 and a
  // cancel without a sessionId.
  const std::pair<std::string, json> cases[] = {
      {"regeneration.analyze", json::object()},
      {"regeneration.refine", {{"description", "d"}}},
      {"regeneration.render", {{"prompt", "p"}, {"kind", "shot"}}},
      {"regeneration.render", {{"prompt", "p"}, {"kind", "frame"}, {"denoise", 2}}},
      {"regeneration.cancel", json::object()},
  };
  for (const auto& [method, params] : cases) {
    SCOPED_TRACE(method + " " + params.dump());
    const json answer = test::callAndWait(rpc, method, params);
    ASSERT_TRUE(answer.contains("error")) << answer.dump();
    EXPECT_EQ(answer["error"]["code"], rpc::kInvalidParams);
  }
}

// Closing one dialog stops its own analysis; another session's call goes on and is answered.
TEST_F(RegenerationMethodsTest, ASessionCancelStopsOnlyThatSessionsCalls) {
  sim::ChatAnswer slow = sim::ChatAnswer::text("慢慢的描述");
  // The delayed answer keeps both analyses in flight long enough for the cancel to reach them.
  slow.delay = std::chrono::milliseconds(1500);
  chat.setDefaultAnswer(slow);
  auto mine = test::callLater(rpc, "regeneration.analyze", {{"imageUrl", "https://pictures.example/a.png"}, {"sessionId", "a"}});
  auto theirs = test::callLater(rpc, "regeneration.analyze", {{"imageUrl", "https://pictures.example/b.png"}, {"sessionId", "b"}});
  // Waits up to about two seconds (200 rounds of 10 ms) until both requests have reached the
  // simulator, so the cancel hits calls that are already running.
  for (int i = 0; i < 200 && chat.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(test::callAndWait(rpc, "regeneration.cancel", {{"sessionId", "a"}}).contains("result"));

  // The cancelled call must answer within one second, well before the simulator's 1500 ms answer.
  ASSERT_EQ(mine.wait_for(std::chrono::seconds(1)), std::future_status::ready);
  const json stopped = mine.get();
  ASSERT_TRUE(stopped.contains("error")) << stopped.dump();
  EXPECT_EQ(stopped["error"]["message"], "已取消");
  // Session b's call is left running and receives the delayed answer.
  const json answered = theirs.get();
  ASSERT_TRUE(answered.contains("result")) << answered.dump();
  EXPECT_EQ(answered["result"]["description"], "慢慢的描述");
}

TEST_F(RegenerationMethodsTest, ARenderAnswersItsTaskAtOnce) {
  const json answer = test::callAndWait(rpc, "regeneration.render", {{"prompt", "night street"}, {"kind", "scene"}, {"useSource", false}});
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  // The render answered with its task id at once; finished then waits for that task to complete.
  const json t = finished(answer["result"]["taskId"]);
  EXPECT_EQ(t["status"], "completed") << t.dump();
  EXPECT_EQ(t["type"], "scene");
  // A blank prompt passes the parameter checks here, but the render itself refuses it with its own
  // message.
  const json refused = test::callAndWait(rpc, "regeneration.render", {{"prompt", " "}, {"kind", "frame"}});
  ASSERT_TRUE(refused.contains("error"));
  EXPECT_EQ(refused["error"]["message"], "请先生成或输入提示词");
}

}  // namespace
}  // namespace tavrin

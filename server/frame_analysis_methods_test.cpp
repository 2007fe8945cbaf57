// video.analyzeFrames over the real frame analysis: param shapes, the task answered at once (and
// the live one again), and a refusal the caller hears as the error message.
#include "server/frame_analysis_methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pipeline/frame_analysis_fixture.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"

namespace tavrin {
namespace {

// The loop, pool, chat simulator and analysis come from FrameAnalysisFixture; shot1 has a start
// picture and shot2 has none.
class FrameAnalysisMethodsTest : public ::testing::Test, public test::FrameAnalysisFixture {
 protected:
  void SetUp() override {
    registerFrameAnalysisMethods(rpc, *analysis);
    setShots(kChapter, json::array({{{"id", "shot1"}, {"sequence", 1}, {"imageUrl", picture("start", 32, 18, {200, 30, 30})}},
                                    {{"id", "shot2"}, {"sequence", 2}}}));
  }
  // Round-trips the answer through text so that checks see plain JSON holding either "result" or
  // "error".
  json call(const json& params) { return json::parse(test::callAndWait(rpc, "video.analyzeFrames", params).dump()); }

  RpcRegistry rpc{loop, pool};
};

TEST_F(FrameAnalysisMethodsTest, ParamsOfTheWrongShapeAreRefused) {
  // Cases in order: a missing shotId, a numeric shotId, a null videoPrompt and an unknown configId
  // member; each is expected to fail as invalid params.
  const json cases[] = {
      {{"chapterId", kChapter}},
      {{"chapterId", kChapter}, {"shotId", 5}},
      {{"chapterId", kChapter}, {"shotId", "shot1"}, {"videoPrompt", nullptr}},
      {{"chapterId", kChapter}, {"shotId", "shot1"}, {"configId", "x"}},
  };
  for (const auto& params : cases) EXPECT_EQ(call(params)["error"]["code"], -32602) << params.dump();
  // A refused call sends nothing to the chat service.
  EXPECT_TRUE(chat.requests().empty());
}

TEST_F(FrameAnalysisMethodsTest, AnalyzeAnswersTheTaskAtOnceAndTheLiveOneAgain) {
  sim::ChatAnswer slow = sim::ChatAnswer::text("Slow dolly forward in the rain.");
  // The delay keeps the first task running, so the second call finds it live and gets the same id.
  slow.delay = std::chrono::milliseconds(500);
  chat.pushAnswer(slow);
  const json first = call({{"chapterId", kChapter}, {"shotId", "shot1"}, {"videoPrompt", "雨中"}});
  ASSERT_TRUE(first.contains("result")) << first.dump();
  const std::string taskId = first["result"]["taskId"];
  EXPECT_EQ(call({{"chapterId", kChapter}, {"shotId", "shot1"}})["result"]["taskId"], taskId);
  EXPECT_EQ(finished(taskId)["status"], "completed");
  EXPECT_EQ(shot("shot1")["reverseVideoPrompt"], "Slow dolly forward in the rain.");

  // shot2 has no picture, and the refusal arrives as a -32000 error that carries the analysis's
  // own message.
  const json refused = call({{"chapterId", kChapter}, {"shotId", "shot2"}});
  EXPECT_EQ(refused["error"]["code"], -32000);
  EXPECT_EQ(refused["error"]["message"], "请先生成首帧图片");
}

}  // namespace
}  // namespace tavrin

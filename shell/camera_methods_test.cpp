// frames.setCamera / turnCamera / resetCamera on the whole program: the answers, the refusals,
// and a drag's last change in the project's storyboard.json once the user leaves the project
// (every save-all writes what the coalescing still holds).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/atomic_file.h"
#include "shell/app_test_support.h"

namespace tavrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Drives the camera methods of a running app over RPC and reads the stores back with state(). The
// test builds a story, chapter and shot, then sets and turns the start frame's camera and checks
// the store. It then leaves the project and polls storyboard.json until the last value lands, and
// ends with the end frame's reset and three refusals.
class CameraMethods : public ::testing::Test, public test::ServingApp {
 protected:
  // Records a failure when the answer has no result but still returns a null json, so the test
  // goes on and its later checks show what followed.
  json result(const std::string& method, const json& params = json::object()) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << " " << params.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }
};

// Takes params by value and lets update overwrite matching keys, so one base frame can be reused
// with a changed frame or shotId, or with added fields.
json with(json params, const json& more) {
  params.update(more);
  return params;
}

json camera(int horizontal, int vertical, double zoom, bool enable) {
  return {{"horizontal", horizontal}, {"vertical", vertical}, {"zoom", zoom}, {"enable", enable}};
}

TEST_F(CameraMethods, ADragReachesTheShotAndItsFileWhenTheUserLeaves) {
  const std::string storyId = result("story.createStory", {{"title", "雨夜"}})["storyId"];
  const std::string chapterId = result("story.createChapter", {{"storyId", storyId}, {"title", "第一章"}})["chapterId"];
  result("story.openProject", {{"storyId", storyId}});
  const std::string shotId = result("storyboard.addShot", {{"chapterId", chapterId}, {"shot", {{"description", "雨夜"}}}})["shotId"];
  const json frame = {{"chapterId", chapterId}, {"shotId", shotId}, {"frame", "start"}};

  EXPECT_EQ(result("frames.setCamera", with(frame, {{"camera", {{"enable", true}}}})), camera(0, 0, 5, true));
  // Thirty turns of -3 and +1 give -90 and 30; the expected 270 below shows the horizontal angle
  // wraps into 0 to 360, and zoom 5 plus 0.5 gives 5.5.
  for (int i = 0; i < 30; ++i) result("frames.turnCamera", with(frame, {{"horizontal", -3}, {"vertical", 1}}));
  EXPECT_EQ(result("frames.turnCamera", with(frame, {{"zoom", 0.5}})), camera(270, 30, 5.5, true));
  EXPECT_EQ(state("storyboard-storage")["shots"][chapterId][0]["startFrameCamera"], camera(270, 30, 5.5, true));

  result("story.returnHome");
  const fs::path file = dir() / "documents" / "VantoraCreator" / "Projects" / storyId / "data" / "storyboard.json";
  json onDisk;
  for (int i = 0; i < 300; ++i) {
    // Parsing without exceptions yields a discarded value for an unreadable or half-written file,
    // which is_object rejects; the loop waits up to 300 times 10 ms.
    onDisk = json::parse(readFile(file), nullptr, false);
    if (onDisk.is_object() && onDisk["shots"][chapterId][0].value("startFrameCamera", json()) == camera(270, 30, 5.5, true)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(onDisk["shots"][chapterId][0]["startFrameCamera"], camera(270, 30, 5.5, true));

  EXPECT_EQ(result("frames.resetCamera", with(frame, {{"frame", "end"}})), camera(0, 0, 5, true));
  const json unknown = call("frames.turnCamera", with(frame, {{"shotId", "gone"}, {"horizontal", 1}}));
  EXPECT_EQ(unknown["error"]["message"], "找不到分镜: gone");
  const json badFrame = call("frames.setCamera", with(frame, {{"frame", "middle"}, {"camera", json::object()}}));
  // -32602 is the JSON-RPC invalid-params code, given here for an unknown frame name and below for
  // a zoom that is not a number.
  EXPECT_EQ(badFrame["error"]["code"], -32602);
  const json badValue = call("frames.setCamera", with(frame, {{"camera", {{"zoom", "near"}}}}));
  EXPECT_EQ(badValue["error"]["code"], -32602);
}

}  // namespace
}  // namespace tavrin

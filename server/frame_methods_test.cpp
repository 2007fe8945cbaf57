// The frames.* bridge methods over the real frame jobs and operations: param shapes, a
// generation answering its task at once (and the live task again), and every way of setting a
// frame, its history and an upload that is not a picture.
#include "server/frame_methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/pipeline/frame_job_fixture.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;

// SetUp registers the methods with a fixed options answer and creates the upload folder. It also
// adds one scene with a front and a main image, an image resource and a video resource. shot1 has
// start frame "now" and history a, b; shot2 has both frames.
class FrameMethodsTest : public ::testing::Test, public test::FrameJobFixture {
 protected:
  void SetUp() override {
    registerFrameMethods(rpc, loop, *jobs, *operations, [] {
      return json{{"endpoints", json::array({{{"id", "comfy"}, {"name", "本地"}}})},
                  {"defaultConfigId", nullptr},
                  {"workflows", json::array()},
                  {"defaultWorkflowId", "standard-qwen-2509"},
                  {"takenOver", {{"start", {{"workflowPath", nullptr}}}, {"end", nullptr}}}};
    });
    std::filesystem::create_directories(uploads());
    scenes = json::array({{{"id", "s1"}, {"name", "街道"}, {"images", {{"front", "asset-front"}}}, {"imageUrl", "asset-main"}}});
    resourceRecords["r1"] = {{"id", "r1"}, {"name", "图"}, {"type", "image"}, {"url", "resource-url"}};
    resourceRecords["v1"] = {{"id", "v1"}, {"name", "片段"}, {"type", "video"}, {"url", "clip.mp4"}};
    setShots(kChapter, json::array({{{"id", "shot1"}, {"sequence", 1}, {"startFrameImageUrl", "now"}, {"imageUrl", "now"},
                                     {"startFrameImageHistory", {"a", "b"}}},
                                    {{"id", "shot2"}, {"sequence", 2}, {"startFrameImageUrl", "two-start"},
                                     {"endFrameImageUrl", "two-end"}}}));
  }
  std::filesystem::path uploads() const { return dir.path() / "uploads"; }
  json call(const std::string& method, const json& params) {
    return json::parse(test::callAndWait(rpc, method, params).dump());
  }
  // Aims at shot1's start frame; extra keys are merged over it, so {"frame", "end"} replaces the
  // frame.
  json frameParams(json extra = json::object()) {
    json p = {{"chapterId", kChapter}, {"shotId", "shot1"}, {"frame", "start"}};
    p.update(extra);
    return p;
  }

  RpcRegistry rpc{loop, pool};
};

TEST_F(FrameMethodsTest, ParamsOfTheWrongShapeAreRefused) {
  // Each case breaks one rule: a frame other than start or end, a missing shotId, a string seed,
  // two sources, no source, an upload without a name, restoreHistory without url, and the frame
  // "both".
  const std::pair<std::string, json> cases[] = {
      {"frames.generate", frameParams({{"frame", "middle"}})},
      {"frames.generate", {{"chapterId", kChapter}, {"frame", "start"}}},
      {"frames.generate", frameParams({{"seed", "7"}})},
      {"frames.setImage", frameParams({{"source", {{"resourceId", "r1"}, {"assetId", "s1"}}}})},
      {"frames.setImage", frameParams({{"source", json::object()}})},
      {"frames.setImage", frameParams({{"source", {{"upload", {{"path", "x"}}}}}})},
      {"frames.restoreHistory", frameParams()},
      {"frames.clearHistory", {{"chapterId", kChapter}, {"shotId", "shot1"}, {"frame", "both"}}},
  };
  for (const auto& [method, params] : cases) {
    const json answer = call(method, params);
    ASSERT_TRUE(answer.contains("error")) << method << " " << params.dump();
    EXPECT_EQ(answer["error"]["code"], -32602) << method << " " << params.dump();
  }
}

TEST_F(FrameMethodsTest, GenerateAnswersTheTaskAtOnceAndTheLiveOneAgain) {
  // The endpoint answers after a delay, so the first generation is still live when the second call
  // arrives.
  setup.apiConfigs[0] = webhookEndpoint("/url/slow-500");
  const json first = call("frames.generate", frameParams({{"prompt", "雨"}, {"seed", 5}, {"configId", nullptr}}));
  ASSERT_TRUE(first.contains("result")) << first.dump();
  const std::string taskId = first["result"]["taskId"];
  // A second generate of the same frame gets the running task's id instead of starting another
  // task.
  EXPECT_EQ(call("frames.generate", frameParams())["result"]["taskId"], taskId);
  EXPECT_EQ(shot("shot1")["startFrameStatus"], "generating");
  EXPECT_EQ(finished(taskId)["status"], "completed");
  // The seed reaches the endpoint as a form field holding text.
  EXPECT_EQ(lastWebhookRequest().fields.at("seed"), "5");
  // After the job completes, the replaced image "now" goes to the front of the history.
  EXPECT_EQ(shot("shot1")["startFrameImageHistory"], json({"now", "a", "b"}));

  // An unknown shot is refused as a -32000 error with the lookup's message.
  const json missing = call("frames.generate", frameParams({{"shotId", "gone"}}));
  EXPECT_EQ(missing["error"]["code"], -32000);
  EXPECT_THAT(missing["error"]["message"].get<std::string>(), HasSubstr("找不到分镜"));
  EXPECT_EQ(call("frames.options", json::object())["result"]["defaultWorkflowId"], "standard-qwen-2509");
}

// The library's pictures become the frame and leave the history alone; restoring and clearing
// work on the history.
TEST_F(FrameMethodsTest, SettingRestoringAndClearing) {
  struct Case {
    json params;
    std::string imageUrl;  // empty: an error
  };
  // Traced: r1 gives its url; scene s1 gives its front image, not the main one; shot2 gives
  // whichever of its frames matches the target frame. A video resource and an unknown id are
  // refused.
  const Case cases[] = {
      {frameParams({{"source", {{"resourceId", "r1"}}}}), "resource-url"},
      {frameParams({{"source", {{"assetId", "s1"}}}}), "asset-front"},
      {frameParams({{"source", {{"shot", {{"chapterId", kChapter}, {"shotId", "shot2"}}}}}}), "two-start"},
      {frameParams({{"frame", "end"}, {"source", {{"shot", {{"chapterId", kChapter}, {"shotId", "shot2"}}}}}}), "two-end"},
      {frameParams({{"source", {{"resourceId", "v1"}}}}), ""},
      {frameParams({{"source", {{"resourceId", "gone"}}}}), ""},
  };
  for (const auto& c : cases) {
    const json answer = call("frames.setImage", c.params);
    if (c.imageUrl.empty()) {
      EXPECT_EQ(answer["error"]["code"], -32000) << c.params.dump();
      continue;
    }
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    EXPECT_EQ(answer["result"]["imageUrl"], c.imageUrl);
    const json s = shot("shot1");
    // frameFields maps the frame to its field, so the end-frame case is checked in the end field.
    EXPECT_EQ(s[frameFields(*parseFrame(c.params["frame"])).image], c.imageUrl);
    // Setting from the library leaves the start history a, b untouched.
    EXPECT_EQ(s["startFrameImageHistory"], json({"a", "b"}));
  }
  // imageUrl follows the start frame, and the last start frame set came from shot2.
  EXPECT_EQ(shot("shot1")["imageUrl"], "two-start");

  // Restoring "b" makes it current: the replaced "two-start" goes to the front and "b" leaves the
  // list, so a, b becomes two-start, a.
  EXPECT_EQ(call("frames.restoreHistory", frameParams({{"url", "b"}}))["result"]["imageUrl"], "b");
  EXPECT_EQ(shot("shot1")["startFrameImageHistory"], json({"two-start", "a"}));
  // A url not in the history is refused.
  EXPECT_EQ(call("frames.restoreHistory", frameParams({{"url", "never"}}))["error"]["code"], -32000);
  // clearHistory answers an empty object.
  EXPECT_EQ(call("frames.clearHistory", frameParams()), json({{"result", json::object()}}));
  EXPECT_EQ(shot("shot1")["startFrameImageHistory"], json::array());
}

// An upload is checked before it is kept: a picture moves into the project's Images folder
// under its own name and is registered; anything else stays where it was and changes nothing.
TEST_F(FrameMethodsTest, AnUploadMustBeAPicture) {
  // solidPng writes a real 8x8 PNG, so the picture check passes.
  writeFileAtomic(uploads() / "u1", sim::solidPng(8, 8, 1, 2, 3));
  const json answer = call("frames.setImage", frameParams({{"source", {{"upload", {{"path", (uploads() / "u1").string()}, {"name", "我的图.png"}}}}}}));
  ASSERT_TRUE(answer.contains("result")) << answer.dump();
  const std::string url = answer["result"]["imageUrl"];
  // The picture is moved into the project's image folder under its given name, and the url points
  // at that file.
  EXPECT_EQ(std::filesystem::path(pathFromLocalMediaUrl(url)),
            folders.mediaFolder(kProject, MediaKind::image) / "我的图.png");
  EXPECT_EQ(shot("shot1")["startFrameImageUrl"], url);
  // The upload is registered as a resource of the project.
  EXPECT_EQ(resourceList().back()["storyId"], kProject);
  // The upload is moved, not copied.
  EXPECT_FALSE(std::filesystem::exists(uploads() / "u1"));

  writeFileAtomic(uploads() / "u2", "<html>not a picture</html>");
  const json refused = call("frames.setImage", frameParams({{"source", {{"upload", {{"path", (uploads() / "u2").string()}, {"name", "假.png"}}}}}}));
  EXPECT_THAT(refused["error"]["message"].get<std::string>(), HasSubstr("不是有效的图片文件"));
  // A refused upload stays where it was, and the frame keeps its earlier url.
  EXPECT_TRUE(std::filesystem::exists(uploads() / "u2"));
  EXPECT_EQ(shot("shot1")["startFrameImageUrl"], url);
  // A file outside the upload folder is never read.
  const json outside = call("frames.setImage", frameParams({{"source", {{"upload", {{"path", "/etc/hostname"}, {"name", "h.png"}}}}}}));
  EXPECT_THAT(outside["error"]["message"].get<std::string>(), HasSubstr("Access denied"));
}

}  // namespace
}  // namespace tavrin

// The video.* bridge methods over the real video jobs, storyboard and timeline: param shapes, a
// generation answering its task at once (and the live task again), stopping, retrying,
// restoring an older clip, putting the clip on the timeline, the frame hint and the options.
#include "server/video_methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/base/secrets.h"
#include "core/base/utf8.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/persistence/local_database.h"
#include "core/pipeline/video_job_fixture.h"
#include "core/pipeline/video_options.h"
#include "core/plugins/plugin_store.h"
#include "core/project/settings_store.h"
#include "core/timeline/timeline_store.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;

// Wires registerVideoMethods to the fixture's real jobs, storyboard and timeline, plus settings,
// plugin and API-workflow stores kept in the fixture's directory.
class VideoMethodsTest : public ::testing::Test, public test::VideoJobFixture {
 protected:
  void SetUp() override {
    VideoMethodsContext context;
    // The answer is rebuilt from the current stores on each call, so later changes to settings,
    // plugins or mappings show in it.
    context.options = [this] { return videoOptions(settings, plugins, *storyboard, mappings, apiWorkflows); };
    context.findWorkflow = [this](const std::string& id) { return plugins.getWorkflow(id); };
    // openProject is read at call time, so a test can change it between calls to drive the project
    // check.
    context.currentProjectId = [this]() -> std::optional<std::string> { return openProject; };
    context.projectOfChapter = [this](const std::string& chapterId) -> std::optional<std::string> {
      // at() throws for a chapter the test never mapped.
      return chapterProject.at(chapterId);
    };
    // The callbacks capture this, so the fixture must outlive every call made through rpc.
    registerVideoMethods(rpc, *jobs, *storyboard, timeline, std::move(context));
    // shot1 has a duration and a picture but no clip. shot2 has a clip and a start frame but no
    // duration. shot3 has a 2.5 s clip and a failed status with an error.
    setShots(kChapter, json::array({{{"id", "shot1"}, {"sequence", 1}, {"duration", 5},
                                     {"imageUrl", picture("first", 64, 36, {200, 10, 10})}},
                                    {{"id", "shot2"}, {"sequence", 2}, {"videoUrl", "clip-2.mp4"},
                                     {"startFrameImageUrl", "two-first"}},
                                    {{"id", "shot3"}, {"sequence", 3}, {"duration", 2.5}, {"videoUrl", "clip-3.mp4"},
                                     {"imageUrl", "three"}, {"videoStatus", "failed"}, {"videoError", "boom"}}}));
  }
  ~VideoMethodsTest() override {
    // Runs on the loop in the destructor body, before any member is destroyed.
    loop.invoke([this] { timeline.flushProjectWrites(); });
  }
  json call(const std::string& method, const json& params) {
    // The answer is dumped and parsed again so comparisons see plain JSON values.
    return json::parse(test::callAndWait(rpc, method, params).dump());
  }
  json shotParams(const std::string& shotId, json extra = json::object()) {
    json p = {{"chapterId", kChapter}, {"shotId", shotId}};
    // Members of extra are merged over the base, so extra can also replace chapterId or shotId.
    p.update(extra);
    return p;
  }

  RpcRegistry rpc{loop, pool};
  TimelineStore timeline{nullptr, nullptr, nullptr};
  SecretBox secrets{dir.path() / "secret.key"};
  SettingsStore settings{secrets};
  PluginStore plugins;
  LocalDatabase db{dir.path() / "tavrin.db"};
  // The mapping store and the API workflow store share this one key-value table.
  KeyValueTable apiTable{db, "api_workflows"};
  ApiMappingStore mappings{apiTable};
  ApiWorkflowStore apiWorkflows{apiTable, secrets, loop.clock()};
  std::optional<std::string> openProject = kProject;
};

TEST_F(VideoMethodsTest, ParamsOfTheWrongShapeAreRefused) {
  // Each case breaks one rule. The cases are a missing shotId, a string duration, a seed generate
  // does not take, a missing chapterId, a missing url, a numeric chapterId, missing seconds and an
  // extra member.
  const std::pair<std::string, json> cases[] = {
      {"video.generate", {{"chapterId", kChapter}}},
      {"video.generate", shotParams("shot1", {{"duration", "5"}})},
      {"video.generate", shotParams("shot1", {{"seed", 5}})},
      {"video.cancel", {{"shotId", "shot1"}}},
      {"video.restoreHistory", shotParams("shot1")},
      {"video.insertIntoTimeline", {{"chapterId", 1}, {"shotId", "shot1"}}},
      {"video.frameCount", {{"workflowId", kLtxFirstFrameId}}},
      {"video.options", {{"extra", true}}},
  };
  for (const auto& [method, params] : cases) {
    const json answer = call(method, params);
    // ASSERT ends the test before answer["error"] is read from an answer that lacks it. -32602 is
    // the JSON-RPC invalid-params code.
    ASSERT_TRUE(answer.contains("error")) << method << " " << params.dump();
    EXPECT_EQ(answer["error"]["code"], -32602) << method << " " << params.dump();
  }
}

// A generation answers its task at once and the live one again; stopping it marks the shot at
// once; retrying clears the failure; a finished clip can be restored from the history.
TEST_F(VideoMethodsTest, GenerateStopRetryAndRestore) {
  // With forever set, the first generation stays live for the calls that follow.
  comfy.setOptions({{"forever", true}});
  // configId null is accepted as no config, and the prompt is expected back on the shot as
  // videoPrompt.
  const json first = call("video.generate", shotParams("shot1", {{"configId", nullptr}, {"prompt", "走过雨夜"}}));
  ASSERT_TRUE(first.contains("result")) << first.dump();
  const std::string taskId = first["result"]["taskId"];
  // A second generate for the same shot while the first runs answers the same task id.
  EXPECT_EQ(call("video.generate", shotParams("shot1"))["result"]["taskId"], taskId);
  EXPECT_EQ(shot("shot1")["videoStatus"], "generating");
  EXPECT_EQ(shot("shot1")["videoPrompt"], "走过雨夜");
  // Cancelling marks the shot failed at once and finishes the task with the cancelled error. A
  // second cancel finds nothing live and answers false.
  EXPECT_EQ(call("video.cancel", shotParams("shot1")), json({{"result", {{"cancelled", true}}}}));
  EXPECT_EQ(shot("shot1")["videoStatus"], "failed");
  EXPECT_EQ(finished(taskId)["error"], "已取消");
  EXPECT_EQ(call("video.cancel", shotParams("shot1")), json({{"result", {{"cancelled", false}}}}));

  // Retry answers an empty object, puts shot3 back to pending and drops its videoError member.
  EXPECT_EQ(call("video.retry", shotParams("shot3")), json({{"result", json::object()}}));
  EXPECT_EQ(shot("shot3")["videoStatus"], "pending");
  EXPECT_FALSE(shot("shot3").contains("videoError"));

  comfy.setOptions({{"forever", false}});
  // This time the job completes, so shot1 gets a real clip url for the history steps.
  const std::string second = call("video.generate", shotParams("shot1"))["result"]["taskId"];
  ASSERT_EQ(finished(second)["status"], "completed");
  const std::string url = shot("shot1")["videoUrl"];
  // The clip (129 frames at 25 fps) lasts 5.16 s; a shot that says 9 s follows it when restored.
  const double clipLength = 5.2;
  loop.invoke([&] {
    // The shot is made to show an older clip and a 9 s duration, with the finished clip still in
    // its history.
    storyboard->updateShot(kChapter, "shot1",
                           {{"videoUrl", "older.mp4"}, {"videoHistory", {url, "older.mp4"}}, {"duration", 9}});
  });
  // Restoring answers the url, makes it current and replaces the 9 s with the clip's length. The
  // history order stays as it was.
  EXPECT_EQ(call("video.restoreHistory", shotParams("shot1", {{"url", url}})), json({{"result", {{"videoUrl", url}}}}));
  EXPECT_EQ(shot("shot1")["videoUrl"], url);
  EXPECT_EQ(shot("shot1")["duration"], clipLength);
  EXPECT_EQ(shot("shot1")["videoHistory"], json({url, "older.mp4"}));
  // A url absent from the history is refused with a message rather than set.
  const json refused = call("video.restoreHistory", shotParams("shot1", {{"url", "never.mp4"}}));
  EXPECT_THAT(refused["error"]["message"].get<std::string>(), HasSubstr("不在历史记录中"));
  // An unknown shot id makes generate answer the shot-not-found message.
  const json missing = call("video.generate", shotParams("gone"));
  EXPECT_THAT(missing["error"]["message"].get<std::string>(), HasSubstr("找不到分镜"));
}

// Clips go after the last clip of the first video track, named after the shot, as long as the
// shot (else 5 s), with its first frame and id; what cannot be placed says why.
TEST_F(VideoMethodsTest, ClipsAreAppendedToTheFirstVideoTrack) {
  struct Case {
    std::string shotId;
    double start;  // negative: refused
    double length;
    std::string message;
  };
  // Order matters. shot3 goes first at 0 for 2.5 s, then shot2 starts at 2.5 and, having no
  // duration, gets 5 s. shot1 has no clip and is refused.
  const Case cases[] = {
      {"shot3", 0, 2.5, ""},
      {"shot2", 2.5, 5, ""},
      {"shot1", -1, 0, "该分镜还没有视频"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shotId);
    const json answer = call("video.insertIntoTimeline", shotParams(c.shotId));
    if (c.start < 0) {
      EXPECT_THAT(answer["error"]["message"].get<std::string>(), HasSubstr(c.message));
      continue;
    }
    ASSERT_TRUE(answer.contains("result")) << answer.dump();
    // Timeline reads go through loop.invoke, like every store access in these tests.
    const Clip* clip = loop.invoke([&] { return timeline.findClip(answer["result"]["clipId"]); });
    ASSERT_NE(clip, nullptr);
    EXPECT_EQ(clip->trackId, "t1");
    EXPECT_EQ(clip->startTime, c.start);
    EXPECT_EQ(clip->duration, c.length);
    EXPECT_EQ(clip->shotId, c.shotId);
    EXPECT_EQ(clip->type, "video");
    EXPECT_EQ(answer["result"]["clipName"], clip->name);
    EXPECT_EQ(answer["result"]["trackName"], loop.invoke([&] { return timeline.findTrack("t1")->name; }));
  }
  // A repeated insert adds a new clip whose thumbnail is the shot's startFrameImageUrl.
  const std::string again = call("video.insertIntoTimeline", shotParams("shot2"))["result"]["clipId"];
  EXPECT_EQ(loop.invoke([&] { return timeline.findClip(again)->thumbnail; }), "two-first");

  // Another project is open, so the shot's chapter is not in it and the insert is refused.
  openProject = kOtherProject;
  EXPECT_THAT(call("video.insertIntoTimeline", shotParams("shot2"))["error"]["message"].get<std::string>(),
              HasSubstr("项目未打开"));
  openProject = kProject;
  // With t1 removed no video track is left, and this refusal is compared as the whole message.
  loop.invoke([&] { timeline.removeTrack("t1"); });
  EXPECT_EQ(call("video.insertIntoTimeline", shotParams("shot2"))["error"]["message"], "未找到视频轨道");
}

TEST_F(VideoMethodsTest, FrameCountsAndOptions) {
  // Each tuple is workflow id, seconds, frame count and fps. 5 s gives 129 at 25 on
  // kLtxFirstFrameId and 81 at 16 on kWanFirstLastFrameId. A null id falls back and 3 s gives 73
  // at 25, and an unknown id gives 125 at 25.
  const std::tuple<json, double, int64_t, double> cases[] = {
      {kLtxFirstFrameId, 5, 129, 25}, {kWanFirstLastFrameId, 5, 81, 16}, {nullptr, 3, 73, 25}, {"unknown", 5, 125, 25},
  };
  for (const auto& [workflowId, seconds, count, fps] : cases) {
    const json answer = call("video.frameCount", {{"workflowId", workflowId}, {"seconds", seconds}});
    EXPECT_EQ(answer, json({{"result", {{"count", count}, {"fps", fps}}}})) << workflowId;
  }

  // Three API configs are added, but only the first two providers are expected among the
  // endpoints. The chat config is left out.
  for (const auto& [id, provider] : {std::pair{"gpu", "comfyui"}, {"relay", "yunwu"}, {"chat", "openai"}}) {
    ApiConfig c;
    c.name = id;
    c.provider = provider;
    c.apiKey = "k";
    loop.invoke([&] { settings.addApiConfig(c); });
  }
  MappedWorkflow pinned;
  pinned.id = "v1";
  pinned.name = "我的视频";
  pinned.mode = "img2vid";
  pinned.mappings = std::vector<WorkflowMapping>{{"1", "text", "prompt"}};
  // pinned is a video workflow with mappings, bare is the same without any, and image is an
  // img2img copy.
  MappedWorkflow bare = pinned;
  bare.id = "v2";
  bare.mappings.reset();
  MappedWorkflow image = pinned;
  image.id = "i1";
  image.mode = "img2img";
  loop.invoke([&] {
    for (const auto& w : {pinned, bare, image}) plugins.addCustomWorkflow(w);
    settings.setVideoConfigId("chosen");
  });
  const json options = call("video.options", json::object())["result"];
  std::vector<std::string> providers;
  for (const auto& e : options["endpoints"]) providers.push_back(e["provider"]);
  // The endpoint order follows the order the configs were added.
  EXPECT_EQ(providers, (std::vector<std::string>{"comfyui", "yunwu"}));
  // editorWorkflows lists only the mapped video workflow and headerWorkflows both video ones. The
  // img2img workflow appears in neither.
  EXPECT_EQ(options["editorWorkflows"], json::parse(R"([{"id": "v1", "name": "我的视频"}])"));
  EXPECT_EQ(options["headerWorkflows"], json::parse(R"([{"id": "v1", "name": "我的视频"}, {"id": "v2", "name": "我的视频"}])"));
  EXPECT_EQ(options["videoConfigId"], "chosen");
  // The length is taken with utf8Length rather than size(), since the prompt is multi-byte text.
  EXPECT_EQ(utf8Length(options["defaultNegativePrompt"].get<std::string>()), 1088u);
  EXPECT_THAT(options["defaultNegativePrompt"].get<std::string>(), ::testing::StartsWith("色调艳丽，过曝，静态"));
  // With nothing mapped, both takenOver members are null.
  EXPECT_EQ(options["takenOver"], json::parse(R"({"video": null, "reversePrompt": null})"));
}

TEST_F(VideoMethodsTest, OptionsSayWhichApiWorkflowTakesClipsAndFrameAnalysisOver) {
  // The options are fetched again on each call.
  const auto takenOver = [&] { return call("video.options", json::object())["result"]["takenOver"]; };
  loop.invoke([&] {
    // Putting the workflow in a folder makes its path show as folder / name.
    const std::string folder = apiWorkflows.createFolder("视频", std::nullopt);
    ApiWorkflowItem w;
    w.id = "custom_0a1b2c3d";
    w.name = "图生视频";
    w.parentId = folder;
    w.nodes = w.edges = json::array();
    ASSERT_TRUE(apiWorkflows.saveWorkflow(w));
    // Video generation is mapped to the new workflow and switched on.
    mappings.saveMapping("video_generation", {{"apiId", w.id}, {"enabled", true}});
    // Chosen but switched off: nothing takes frame analysis over.
    mappings.saveMapping("reverse_prompt", {{"apiId", w.id}, {"enabled", false}});
  });
  // Only video is taken over, and its path joins folder and workflow name.
  EXPECT_EQ(takenOver(), json::parse(R"({"video": {"workflowPath": "视频 / 图生视频"}, "reversePrompt": null})"));
  loop.invoke([&] {
    // The merge keeps the earlier apiId and only switches reverse_prompt on; the workflow itself
    // is then deleted.
    mappings.saveMapping("reverse_prompt", {{"enabled", true}});
    apiWorkflows.deleteItem("custom_0a1b2c3d");
  });
  // A mapping whose workflow is gone still takes over; it has no path to show.
  EXPECT_EQ(takenOver(), json::parse(R"({"video": {"workflowPath": null}, "reversePrompt": {"workflowPath": null}})"));
}

}  // namespace
}  // namespace tavrin

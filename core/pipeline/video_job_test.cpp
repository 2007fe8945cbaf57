// Video jobs end to end against the ComfyUI simulator: the graph each workflow is sent as (frame
// counts, sizes, frames, prompts), what a finished clip writes into the shot, the task and the
// project, and the ends that must write nothing over a newer state: a cancelled job, a
// superseded one, a server that lost the prompt, an answer that is not a video.
#include "core/pipeline/video_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/media/media_probe.h"
#include "core/pipeline/video_comfyui.h"
#include "core/pipeline/video_job_fixture.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using test::Rgb;

constexpr Rgb kFirstRed{220, 30, 30};
constexpr Rgb kEndBlue{30, 30, 220};

// A custom workflow with pins: the first frame into a Base64 loader, the clip through the
// video combiner, and nodes that only carry values.
MappedWorkflow pinnedWorkflow() {
  MappedWorkflow w;
  w.id = "custom-video";
  w.name = "自定义视频";
  w.mode = "img2vid";
  w.formula = "custom";
  w.fps = 30;
  w.workflow = json::parse(R"({
    "1": {"class_type": "easy loadImageBase64", "inputs": {"base64_data": "", "image_output": "Hide", "save_prefix": "ComfyUI"}},
    "2": {"class_type": "PrimitiveStringMultiline", "inputs": {"value": ""}},
    "3": {"class_type": "INTConstant", "inputs": {"value": 0}},
    "4": {"class_type": "ImageResizeKJv2", "inputs": {"image": ["1", 0], "width": 512, "height": 512}},
    "5": {"class_type": "VHS_VideoCombine", "inputs": {"images": ["1", 0], "frame_rate": 8, "loop_count": 0,
          "filename_prefix": "clip", "format": "video/h264-mp4", "pingpong": false, "save_output": true}},
    "6": {"class_type": "Int"}
  })");
  w.mappings = std::vector<WorkflowMapping>{{"1", "base64_data", "first_frame"}, {"2", "value", "prompt"},
                                            {"3", "value", "frame_count"},       {"5", "frame_rate", "fps"},
                                            {"4", "width", "width"},             {"4", "height", "height"},
                                            {"6", "value", "seed"},              {"404", "value", "negative"}};
  return w;
}

class VideoJobTest : public ::testing::Test, public test::VideoJobFixture {
 protected:
  json baseShot(json fields = json::object()) {
    json shot = {{"id", "shot1"},
                 {"sequence", 3},
                 {"description", "雨夜街头"},
                 {"startFramePrompt", "a wet street"},
                 {"imageUrl", picture("first", 2048, 32, kFirstRed)},
                 {"duration", 5},
                 {"videoStatus", "pending"}};
    shot.update(fields);
    return shot;
  }
  ComfyUiClient server() const { return ComfyUiClient(comfy.baseUrl()); }
  // Waits until the server shows a prompt of ours running (or, with `pending`, waiting).
  std::string waitForPrompt(bool pending, const std::string& other = "") {
    for (int i = 0; i < 1000; ++i) {
      const ComfyUiQueue q = server().queue();
      for (const auto& id : pending ? q.pending : q.running)
        if (id != other) return id;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no prompt " << (pending ? "waiting" : "running");
    return "";
  }
  // Waits until `promptId` is the one running.
  void waitUntilRunning(const std::string& promptId) {
    for (int i = 0; i < 1000; ++i) {
      const ComfyUiQueue q = server().queue();
      if (q.running == std::vector<std::string>{promptId}) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << promptId << " never ran alone";
  }
  void waitUntilIdle() {
    for (int i = 0; i < 1000; ++i) {
      const ComfyUiQueue q = server().queue();
      if (q.running.empty() && q.pending.empty()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the server never became idle";
  }
  // Another client's video graph, with a picture the server can load.
  static json otherClientsGraph() {
    json g = findBuiltinVideoWorkflow(kLtxFirstFrameId)->workflow;
    g["106"]["inputs"]["base64_data"] = base64Encode(sim::solidPng(16, 16, 1, 2, 3));
    return g;
  }
  json historyOf(const std::string& promptId) { return server().history(promptId).value(promptId, json()); }
  static std::string sentFrame(const json& graph, const char* node, const char* key = "base64_data") {
    return graph[node]["inputs"][key].get<std::string>();
  }
};

// The LTX graph as a real server needs it: 5 s become 129 frames, a 16:9 project resizes to
// 1281 × 737, the first frame goes inline scaled to 1024 wide, the reverse prompt wins over the
// video prompt; the clip is probed, kept in the project and becomes the shot's, the older clip
// stays in the history and the shot's length follows the clip's.
TEST_F(VideoJobTest, TheLtxGraphMakesTheShotsClip) {
  setShots(kChapter, json::array({baseShot({{"videoPrompt", "ignored"},
                                            {"reverseVideoPrompt", "slow dolly in"},
                                            {"negativePrompt", "blurry"},
                                            {"videoUrl", "old.mp4"},
                                            {"videoHistory", {"old.mp4"}}})}));
  const std::string taskId = generate({.shotId = "shot1"});
  EXPECT_EQ(shot("shot1")["videoStatus"], "generating");
  EXPECT_EQ(shot("shot1")["currentTaskId"], taskId);
  const json t = finished(taskId);
  ASSERT_EQ(t["status"], "completed") << t.dump();
  EXPECT_EQ(t["kind"], "video");
  EXPECT_EQ(t["type"], "video");
  EXPECT_EQ(t["assetId"], "shot1");
  EXPECT_EQ(t["assetName"], "分镜 #3 视频生成");
  EXPECT_EQ(t["progress"], 100);
  EXPECT_EQ(t["currentStep"], "生成完成");

  const json graph = lastComfyPrompt();
  EXPECT_EQ(graph["92:62"]["inputs"]["value"], 129);
  EXPECT_EQ(graph["102"]["inputs"]["resize_type.width"], 1281);
  EXPECT_EQ(graph["102"]["inputs"]["resize_type.height"], 737);
  EXPECT_EQ(graph["92:3"]["inputs"]["text"], "slow dolly in");
  EXPECT_EQ(graph["92:4"]["inputs"]["text"], "blurry");
  EXPECT_EQ(graph["92:67"]["inputs"]["noise_seed"], graph["92:11"]["inputs"]["noise_seed"]);
  const Picture front = decodedBase64(sentFrame(graph, "106"));
  EXPECT_EQ(front.width(), 1024);
  EXPECT_EQ(centre(front), kFirstRed);

  const json s = shot("shot1");
  EXPECT_EQ(s["videoStatus"], "completed");
  const std::string url = s["videoUrl"];
  EXPECT_EQ(t["resultUrl"], url);
  EXPECT_EQ(s["videoHistory"], json({url, "old.mp4"}));
  EXPECT_FALSE(s.contains("currentTaskId"));
  const std::filesystem::path file = pathFromLocalMediaUrl(url);
  EXPECT_EQ(file.parent_path(), folders.mediaFolder(kProject, MediaKind::video));
  const MediaProbe probe = probeMedia(file);
  ASSERT_TRUE(probe.isVideo()) << probe.error;
  // 129 frames at 25 fps last 5.16 s: within half a second of the shot's 5 s, which stays.
  EXPECT_NEAR(probe.durationSeconds, 5.16, 0.05);
  EXPECT_EQ(s["duration"], 5);
  EXPECT_EQ(resourceList().back()["url"], url);
  EXPECT_EQ(resourceList().back()["storyId"], kProject);
  EXPECT_EQ(resourceList().back()["type"], "video");
  // Nothing half-written is left beside the clip.
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
    EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
}

// Each kind of workflow gets its values where it reads them: Wan by node id with both frames,
// a custom workflow through its pins (its own frame rate, the project's size; a pin on a node
// the graph lacks is passed over). The prompt falls back to the description and the first
// frame's prompt; a shot of the other project sends that project's size.
TEST_F(VideoJobTest, EachWorkflowGetsItsValues) {
  workflows["custom-video"] = pinnedWorkflow();
  const std::string end = picture("end", 320, 180, kEndBlue);
  struct Case {
    const char* name;
    std::string workflowId;
    std::string chapter;
    double duration;
    std::function<void(const json& graph)> check;
  };
  const Case cases[] = {
      {"wan", kWanFirstLastFrameId, kChapter, 5,
       [](const json& g) {
         EXPECT_EQ(g["73"]["inputs"]["Number"], 81);
         EXPECT_EQ(g["75"]["inputs"]["text"], "雨夜街头 a wet street");
         EXPECT_EQ(centre(decodedBase64(sentFrame(g, "86"))), kFirstRed);
         EXPECT_EQ(centre(decodedBase64(sentFrame(g, "87"))), kEndBlue);
         EXPECT_EQ(g["79"]["inputs"]["noise_seed"], g["80"]["inputs"]["noise_seed"]);
       }},
      {"custom pins", "custom-video", kChapter, 4,
       [](const json& g) {
         EXPECT_EQ(g["3"]["inputs"]["value"], 120);
         EXPECT_EQ(g["5"]["inputs"]["frame_rate"], 30);
         EXPECT_EQ(g["4"]["inputs"]["width"], 1280);
         EXPECT_EQ(g["4"]["inputs"]["height"], 720);
         EXPECT_EQ(g["2"]["inputs"]["value"], "雨夜街头 a wet street");
         EXPECT_TRUE(g["6"]["inputs"]["value"].is_number_integer());
         EXPECT_EQ(centre(decodedBase64(sentFrame(g, "1"))), kFirstRed);
         EXPECT_FALSE(g.contains("404"));
       }},
      {"custom pins, 9:16 project", "custom-video", kOtherChapter, 4,
       [](const json& g) {
         EXPECT_EQ(g["4"]["inputs"]["width"], 720);
         EXPECT_EQ(g["4"]["inputs"]["height"], 1280);
       }},
      {"ltx, 9:16 project", kLtxFirstFrameId, kOtherChapter, 3,
       [](const json& g) {
         EXPECT_EQ(g["92:62"]["inputs"]["value"], 73);
         EXPECT_EQ(g["102"]["inputs"]["resize_type.width"], 737);
         EXPECT_EQ(g["102"]["inputs"]["resize_type.height"], 1281);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setShots(c.chapter, json::array({baseShot({{"endFrameImageUrl", end}})}));
    const json t = finished(generate({.chapterId = c.chapter, .shotId = "shot1", .workflowId = c.workflowId,
                                      .duration = c.duration}));
    ASSERT_EQ(t["status"], "completed") << t.dump();
    c.check(lastComfyPrompt());
    const std::string projectId = chapterProject.at(c.chapter);
    EXPECT_EQ(std::filesystem::path(pathFromLocalMediaUrl(shot("shot1", c.chapter)["videoUrl"])).parent_path(),
              folders.mediaFolder(projectId, MediaKind::video));
  }
}

// The job keeps to the project it started in: a change of the project's ratio (or anything
// else a project switch brings) meanwhile does not reach its graph or its clip.
TEST_F(VideoJobTest, AJobKeepsToTheProjectItStartedIn) {
  comfy.setOptions({{"workMs", 30}});
  setShots(kOtherChapter, json::array({baseShot()}));
  const std::string taskId = generate({.chapterId = kOtherChapter, .shotId = "shot1"});
  waitForPrompt(false);
  loop.invoke([&] {
    projects[kOtherProject].aspectRatio = "16:9";
    chapterProject[kOtherChapter] = kProject;
  });
  ASSERT_EQ(finished(taskId)["status"], "completed");
  EXPECT_EQ(lastComfyPrompt()["102"]["inputs"]["resize_type.width"], 737);
  EXPECT_EQ(std::filesystem::path(pathFromLocalMediaUrl(shot("shot1", kOtherChapter)["videoUrl"])).parent_path(),
            folders.mediaFolder(kOtherProject, MediaKind::video));
  EXPECT_EQ(resourceList().back()["storyId"], kOtherProject);
}

// Stopping a job stops our prompt and nobody else's: a waiting one leaves the queue while the
// other client's keeps running, a running one is interrupted and the other's then runs. The
// shot shows "failed" at once and "已取消" once the job has ended; the task ends "已取消".
TEST_F(VideoJobTest, CancelStopsOnlyOurPrompt) {
  comfy.setOptions({{"forever", true}});
  const json otherGraph = otherClientsGraph();
  for (const bool oursRuns : {false, true}) {
    SCOPED_TRACE(oursRuns ? "ours running" : "ours waiting");
    setShots(kChapter, json::array({baseShot()}));
    std::string other;
    if (!oursRuns) other = server().submitPrompt("someone-else", otherGraph).promptId;
    if (!oursRuns) waitUntilRunning(other);
    const std::string taskId = generate({.shotId = "shot1"});
    const std::string ours = waitForPrompt(!oursRuns, other);
    if (oursRuns) other = server().submitPrompt("someone-else", otherGraph).promptId;

    EXPECT_TRUE(loop.invoke([&] { return jobs->cancel(kChapter, "shot1"); }));
    EXPECT_EQ(shot("shot1")["videoStatus"], "failed");
    EXPECT_FALSE(shot("shot1").contains("currentTaskId"));
    const json t = finished(taskId);
    EXPECT_EQ(t["status"], "error");
    EXPECT_EQ(t["error"], "已取消");
    EXPECT_EQ(t["currentStep"], "已取消");
    EXPECT_EQ(shot("shot1")["videoError"], "已取消");
    EXPECT_FALSE(shot("shot1").contains("videoUrl"));

    // The other prompt runs (or comes to run once ours stopped).
    waitUntilRunning(other);
    if (oursRuns) EXPECT_FALSE(historyOf(ours)["status"]["completed"].get<bool>());
    else EXPECT_TRUE(historyOf(ours).is_null());
    server().cancelPrompt("someone-else", other);
    waitUntilIdle();
  }
  EXPECT_FALSE(loop.invoke([&] { return jobs->cancel(kChapter, "shot1"); }));
}

// A stopped job's end never lands over the job started after it, and a job whose shot has
// moved on to another task leaves its clip in the library only.
TEST_F(VideoJobTest, ALateEndDoesNotOverwriteANewerState) {
  comfy.setOptions({{"forever", true}});
  setShots(kChapter, json::array({baseShot()}));
  const std::string first = generate({.shotId = "shot1"});
  waitForPrompt(false);
  // The running prompt keeps running for ever; the next one takes a while and ends.
  comfy.setOptions({{"forever", false}, {"workMs", 50}});
  const std::string second = loop.invoke([&] {
    jobs->cancel(kChapter, "shot1");
    return jobs->generate({.chapterId = kChapter, .shotId = "shot1"});
  });
  ASSERT_NE(first, second);
  EXPECT_EQ(finished(first)["error"], "已取消");
  json s = shot("shot1");
  EXPECT_EQ(s["currentTaskId"], second);
  EXPECT_EQ(s["videoStatus"], "generating");
  EXPECT_FALSE(s.contains("videoError"));

  // The second job's shot is taken over by something else while the clip is being made.
  loop.invoke([&] { storyboard->updateShot(kChapter, "shot1", {{"currentTaskId", "someone-else"}}); });
  const json t = finished(second);
  s = shot("shot1");
  EXPECT_EQ(s["currentTaskId"], "someone-else");
  EXPECT_EQ(s["videoStatus"], "generating");
  EXPECT_FALSE(s.contains("videoUrl"));
  EXPECT_EQ(t["status"], "error");
  // The clip it made is kept in the library.
  ASSERT_EQ(resourceList().size(), 1u);
  EXPECT_EQ(resourceList()[0]["type"], "video");
}

// What the server answers instead of a clip fails the job with a message the user can read,
// leaves the shot's clip and history as they were and keeps nothing half-made.
TEST_F(VideoJobTest, FailuresKeepThePreviousClip) {
  struct Case {
    const char* name;
    json options;
    std::function<void()> during;
    std::string message;
  };
  const Case cases[] = {
      // First: the clip folder holds no other clip yet.
      {"not a video", {{"historyDelayMs", 800}},
       [this] {
         // The clip is replaced by a web page between its writing and the history's.
         const auto folder = comfy.dataDir() / "output" / "video";
         for (int i = 0; i < 500; ++i) {
           std::error_code ec;
           for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
             writeFileAtomic(entry.path(), "<html>" + std::string(4000, ' ') + "</html>");
             return;
           }
           std::this_thread::sleep_for(std::chrono::milliseconds(5));
         }
         ADD_FAILURE() << "no clip written";
       },
       "生成结果不是可播放的视频"},
      {"server restarted", {{"forever", true}},
       [this] {
         waitForPrompt(false);
         comfy.restart();
       },
       "Task history not found"},
      {"node error", {{"fail", "node_error"}, {"errorMessage", "boom"}}, {}, "ComfyUI Execution Error: "},
      {"out of memory", {{"fail", "node_error"}, {"errorMessage", "torch.OutOfMemoryError: CUDA out of memory"}}, {},
       "显存不足 (Out of Memory)"},
      {"clip not served", {{"failView", "error"}}, {}, "Failed to fetch video from ComfyUI: 500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    comfy.setOptions(c.options);
    setShots(kChapter, json::array({baseShot({{"videoUrl", "old.mp4"}, {"videoHistory", {"old.mp4"}}})}));
    const size_t resourcesBefore = resourceList().size();
    const std::string taskId = generate({.shotId = "shot1"});
    if (c.during) c.during();
    const json t = finished(taskId);
    EXPECT_EQ(t["status"], "error");
    EXPECT_EQ(t["currentStep"], "生成失败");
    EXPECT_THAT(t["error"].get<std::string>(), HasSubstr(c.message));
    const json s = shot("shot1");
    EXPECT_EQ(s["videoStatus"], "failed");
    EXPECT_THAT(s["videoError"].get<std::string>(), HasSubstr(c.message));
    EXPECT_EQ(s["videoUrl"], "old.mp4");
    EXPECT_EQ(s["videoHistory"], json({"old.mp4"}));
    EXPECT_FALSE(s.contains("currentTaskId"));
    EXPECT_EQ(resourceList().size(), resourcesBefore);
    std::error_code ec;
    for (const auto& entry :
         std::filesystem::directory_iterator(folders.mediaFolder(kProject, MediaKind::video), ec))
      ADD_FAILURE() << "left behind: " << entry.path();
    comfy.setOptions({{"reset", true}, {"workMs", 1}});
  }
}

// What cannot start is refused at once and starts nothing: no first frame, an endpoint that is
// gone, an endpoint that makes no clips; a live job answers its own task again.
TEST_F(VideoJobTest, WhatCannotStartIsRefusedAtOnce) {
  ApiConfig chat;
  chat.id = "chat";
  chat.name = "模型";
  chat.provider = "openai";
  videoSetup.apiConfigs.push_back(chat);
  setShots(kChapter, json::array({baseShot(), baseShot({{"id", "bare"}, {"imageUrl", ""}})}));
  struct Case {
    VideoGeneration request;
    std::string message;
  };
  const Case cases[] = {
      {{.shotId = "bare"}, "请先生成首帧图片"},
      {{.shotId = "gone"}, "找不到分镜"},
      {{.shotId = "shot1", .configId = "deleted"}, "视频生成接口不存在"},
      {{.shotId = "shot1", .configId = "chat"}, "Unsupported video provider: openai"},
  };
  for (const auto& c : cases) {
    try {
      generate(c.request);
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
  EXPECT_EQ(shot("shot1")["videoStatus"], "pending");
  EXPECT_TRUE(loop.invoke([&] { return assets->tasks(); }).empty());

  comfy.setOptions({{"workMs", 50}});
  const std::string taskId = generate({.shotId = "shot1", .prompt = "editor prompt"});
  EXPECT_EQ(generate({.shotId = "shot1"}), taskId);
  EXPECT_EQ(shot("shot1")["videoPrompt"], "editor prompt");
  EXPECT_EQ(finished(taskId)["status"], "completed");
  EXPECT_EQ(lastComfyPrompt()["92:3"]["inputs"]["text"], "editor prompt");
}

}  // namespace
}  // namespace tavrin

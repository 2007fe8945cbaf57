// Frame jobs end to end against the simulators: what a frame sends (character layer, scene,
// reference, prompt), what its end writes into the shot, the task and the project, and the
// cases where it must write nothing.
#include "core/pipeline/frame_job.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/pipeline/frame_job_fixture.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::Rgb;

constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kBlue{30, 30, 220};
constexpr Rgb kGreen{30, 200, 30};
constexpr Rgb kYellow{220, 220, 30};
constexpr Rgb kMagenta{200, 30, 200};

class FrameJobTest : public ::testing::Test, public test::FrameJobFixture {
 protected:
  void SetUp() override {
    characters = json::array({{{"id", "ch1"}, {"name", "阿明"}, {"imageUrl", picture("ming", 40, 80, kRed)}},
                              {{"id", "ch2"}, {"name", "小红"}, {"images", {{"front", picture("hong", 40, 80, kMagenta)}}}},
                              {{"id", "ch3"}, {"name", "无图"}}});
    scenes = json::array({{{"id", "s1"}, {"name", "街道"}, {"imageUrl", picture("street", 160, 90, kBlue)}},
                          {{"id", "s2"}, {"name", "屋顶"}, {"imageUrl", picture("roof", 160, 90, kYellow)}}});
  }
  json baseShot(json fields = json::object()) {
    json shot = {{"id", "shot1"}, {"chapterId", kChapter}, {"sequence", 3}, {"description", "雨夜街头"},
                 {"characterIds", json::array()}, {"videoStatus", "pending"}};
    shot.update(fields);
    return shot;
  }
  // Generates with the webhook and answers the task once it ended.
  json generateAndWait(FrameGeneration g) { return finished(generate(std::move(g))); }
};

// The scene an end frame is composed into: its own scene, else its first frame unless the
// switch says otherwise, else the shot's reference, resource or scene. A first frame never
// uses itself.
TEST_F(FrameJobTest, EndFrameSceneFollowsTheOrderOfSources) {
  const std::string first = picture("first", 160, 90, kGreen);
  resourceRecords["r1"] = {{"id", "r1"}, {"name", "参考"}, {"url", picture("resource", 160, 90, kMagenta)}};
  struct Case {
    const char* name;
    Frame frame;
    json fields;
    bool ignoreStartFrame;
    std::optional<Rgb> scene;
  };
  const Case cases[] = {
      {"own end scene", Frame::end, {{"endSceneId", "s2"}, {"startFrameImageUrl", first}, {"sceneId", "s1"}}, false, kYellow},
      {"first frame", Frame::end, {{"startFrameImageUrl", first}, {"sceneId", "s1"}}, false, kGreen},
      {"switch on: the scene", Frame::end, {{"startFrameImageUrl", first}, {"sceneId", "s1"}}, true, kBlue},
      {"switch on: the resource", Frame::end, {{"startFrameImageUrl", first}, {"resourceId", "r1"}, {"sceneId", "s1"}}, true, kMagenta},
      {"gone end scene falls through", Frame::end, {{"endSceneId", "gone"}, {"sceneId", "s1"}}, false, kBlue},
      {"first frame uses its scene", Frame::start, {{"startFrameImageUrl", first}, {"sceneId", "s1"}}, false, kBlue},
      {"no scene at all", Frame::end, json::object(), false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setShots(kChapter, json::array({baseShot(c.fields)}));
    const json t = generateAndWait({.shotId = "shot1", .frame = c.frame, .ignoreStartFrame = c.ignoreStartFrame});
    ASSERT_EQ(t["status"], "completed") << t.dump();
    const auto sent = lastWebhookRequest();
    if (c.scene) {
      ASSERT_TRUE(sent.fields.contains("sceneBase64"));
      EXPECT_EQ(centre(decodedBase64(sent.fields.at("sceneBase64"))), *c.scene);
    } else {
      EXPECT_FALSE(sent.fields.contains("sceneBase64"));
    }
    // An end frame sends its first frame as the reference when it has no picture yet.
    EXPECT_EQ(sent.fields.contains("referenceImageBase64"), c.frame == Frame::end && c.fields.contains("startFrameImageUrl"));
  }
}

// With nobody and no scene the layer is still sent, fully transparent, so the backend never
// falls back to text-to-image; the task, its kind and title, and the shot's end are written.
TEST_F(FrameJobTest, AFrameWithNothingChosenSendsATransparentLayerAndIsSaved) {
  setShots(kChapter, json::array({baseShot()}));
  const std::string taskId = generate({.shotId = "shot1", .frame = Frame::start, .seed = 42, .steps = 12, .denoise = 0.5});
  const json t = finished(taskId);
  ASSERT_EQ(t["status"], "completed") << t.dump();
  EXPECT_EQ(t["kind"], "startFrame");
  EXPECT_EQ(t["type"], "storyboard");
  EXPECT_EQ(t["assetId"], "shot1");
  EXPECT_EQ(t["assetName"], "分镜 #3 首帧");

  const auto sent = lastWebhookRequest();
  const Picture layer = decodedBase64(sent.fields.at("characterBase64"));
  EXPECT_EQ(layer.width(), 1024);
  EXPECT_EQ(layer.height(), 1024);
  bool transparent = layer.hasAlpha();
  for (int y = 0; y < layer.height() && transparent; y += 7)
    for (int x = 0; x < layer.width() && transparent; x += 7) transparent = test::pixelAt(layer, x, y)[3] == 0;
  EXPECT_TRUE(transparent);
  EXPECT_FALSE(sent.fields.contains("sceneBase64"));
  EXPECT_EQ(sent.fields.at("seed"), "42");
  EXPECT_THAT(sent.fields.at("text"), StartsWith("雨夜街头, (cinematic composition"));
  EXPECT_THAT(sent.fields.at("text"), ::testing::EndsWith(", 电影感"));

  const json s = shot("shot1");
  EXPECT_EQ(s["startFrameStatus"], "completed");
  EXPECT_EQ(s["startFrameImageUrl"], t["resultUrl"]);
  EXPECT_EQ(s["imageUrl"], t["resultUrl"]);
  EXPECT_EQ(s["startFrameImageHistory"], json::array());
  EXPECT_EQ(s["seed"], 42);
  EXPECT_EQ(s["steps"], 12);
  EXPECT_EQ(s["denoise"], 0.5);
  EXPECT_EQ(s["videoStatus"], "completed");
  EXPECT_NO_THROW(decodePicture(readFile(pathFromLocalMediaUrl(s["startFrameImageUrl"]))));
}

// Characters are sent as a layer and one by one, with their places in the prompt; a character
// without any picture fails the job with its name, and nothing is sent.
TEST_F(FrameJobTest, CharactersAreSentAndOneWithoutAPictureIsNamed) {
  setShots(kChapter, json::array({baseShot({{"characterIds", {"ch2", "ch1"}}})}));
  ASSERT_EQ(generateAndWait({.shotId = "shot1", .frame = Frame::start})["status"], "completed");
  const auto sent = lastWebhookRequest();
  // The library's order, not the selection's.
  EXPECT_THAT(sent.fields.at("text"), HasSubstr("。图2中左1是阿明，左2是小红。"));
  const Picture layer = decodedBase64(sent.fields.at("characterBase64"));
  EXPECT_EQ(test::pixelAt(layer, 1024 / 3, 1000), (test::Rgba{kRed[0], kRed[1], kRed[2], 255}));
  EXPECT_EQ(test::pixelAt(layer, 2 * 1024 / 3, 1000), (test::Rgba{kMagenta[0], kMagenta[1], kMagenta[2], 255}));

  const size_t before = services.webhook().requests().size();
  setShots(kChapter, json::array({baseShot({{"characterIds", {"ch1", "ch3"}}, {"startFrameImageUrl", "old"}})}));
  const json t = generateAndWait({.shotId = "shot1", .frame = Frame::start});
  EXPECT_EQ(t["status"], "error");
  EXPECT_EQ(t["error"], "角色没有图片: 无图");
  EXPECT_EQ(services.webhook().requests().size(), before);
  const json s = shot("shot1");
  EXPECT_EQ(s["startFrameStatus"], "failed");
  EXPECT_EQ(s["startFrameImageUrl"], "old");
}

// Each generation pushes the picture it replaces into the history: the first result is the
// newest entry after the second, and after 21 the history holds 20.
TEST_F(FrameJobTest, TwentyOneGenerationsKeepTwentyInTheHistory) {
  setShots(kChapter, json::array({baseShot()}));
  std::vector<std::string> results;
  for (int i = 0; i < 21; ++i) {
    const json t = generateAndWait({.shotId = "shot1", .frame = Frame::end});
    ASSERT_EQ(t["status"], "completed") << i << t.dump();
    results.push_back(t["resultUrl"]);
    if (i == 1) {
      EXPECT_EQ(shot("shot1")["endFrameImageHistory"], json({results[0]}));
    }
  }
  const json s = shot("shot1");
  EXPECT_EQ(s["endFrameImageUrl"], results.back());
  ASSERT_EQ(s["endFrameImageHistory"].size(), 20u);
  EXPECT_EQ(s["endFrameImageHistory"].front(), results[19]);
  EXPECT_EQ(s["endFrameImageHistory"].back(), results[0]);
  EXPECT_FALSE(s.contains("startFrameImageUrl"));
}

// A second press while the job runs answers the running task; after a cancel a new job
// starts, and the cancelled one writes nothing but leaves the frame to the new job.
TEST_F(FrameJobTest, OneLiveJobPerFrame) {
  setup.apiConfigs[0] = webhookEndpoint("/url/slow-600");
  setShots(kChapter, json::array({baseShot()}));
  const std::string first = generate({.shotId = "shot1", .frame = Frame::start});
  EXPECT_EQ(generate({.shotId = "shot1", .frame = Frame::start}), first);
  const std::string end = generate({.shotId = "shot1", .frame = Frame::end});
  EXPECT_NE(end, first);
  loop.invoke([&] { assets->cancelTask(first); });
  const std::string second = generate({.shotId = "shot1", .frame = Frame::start});
  EXPECT_NE(second, first);
  const json cancelled = finished(first);
  EXPECT_EQ(cancelled["status"], "error");
  EXPECT_EQ(cancelled["error"], "已取消");
  // The new job's frame is still generating: the cancelled job did not mark it failed.
  EXPECT_EQ(shot("shot1")["startFrameStatus"], "generating");
  EXPECT_EQ(finished(second)["status"], "completed");
  EXPECT_EQ(finished(end)["status"], "completed");
  EXPECT_EQ(shot("shot1")["startFrameStatus"], "completed");
  EXPECT_EQ(shot("shot1")["startFrameImageHistory"], json::array());
}

// A job cancelled after its picture was saved (the answer was on its way when the user
// cancelled) writes nothing over what the user set meanwhile; the picture stays a resource.
TEST_F(FrameJobTest, ACancelledJobNeverLandsOverTheUsersPicture) {
  const std::string mine = picture("mine", 16, 9, kYellow);
  resourceRecords["mine"] = {{"id", "mine"}, {"name", "我的"}, {"type", "image"}, {"url", mine}};
  setShots(kChapter, json::array({baseShot()}));
  std::string taskId;
  // The moment the result is registered (on the loop), the user sets a picture and cancels.
  const auto listener = loop.invoke([&] {
    return resources.listen([&](const StorePatch&) {
      operations->setFromResource({kChapter, "shot1", Frame::start}, "mine");
      assets->cancelTask(taskId);
    });
  });
  taskId = generate({.shotId = "shot1", .frame = Frame::start});
  const json t = finished(taskId);
  loop.invoke([&] { resources.unlisten(listener); });
  EXPECT_EQ(t["status"], "error");
  EXPECT_EQ(t["error"], "已取消");
  const json s = shot("shot1");
  EXPECT_EQ(s["startFrameImageUrl"], mine);
  EXPECT_FALSE(s.contains("startFrameImageHistory"));
  EXPECT_EQ(s["startFrameStatus"], "failed");
  EXPECT_EQ(resourceList().size(), 1u);
}

// The history is made from the shot as it is when the picture lands, and a running video job
// keeps its state.
TEST_F(FrameJobTest, TheEndIsWrittenOverTheShotAsItIsThen) {
  setup.apiConfigs[0] = webhookEndpoint("/url/slow-400");
  const std::string before = picture("before", 16, 9, kGreen);
  const std::string meanwhile = picture("meanwhile", 16, 9, kYellow);
  resourceRecords["meanwhile"] = {{"id", "meanwhile"}, {"name", "期间"}, {"url", meanwhile}};
  struct Case {
    std::string videoStatus;
    std::string expected;
  };
  for (const auto& c : {Case{"generating", "generating"}, Case{"pending", "completed"}, Case{"failed", "completed"}}) {
    SCOPED_TRACE(c.videoStatus);
    setShots(kChapter, json::array({baseShot({{"startFrameImageUrl", before},
                                              {"imageUrl", before},
                                              {"startFrameImageHistory", {"older"}},
                                              {"videoStatus", c.videoStatus}})}));
    const std::string taskId = generate({.shotId = "shot1", .frame = Frame::start});
    loop.invoke([&] { operations->setFromResource({kChapter, "shot1", Frame::start}, "meanwhile"); });
    const json t = finished(taskId);
    ASSERT_EQ(t["status"], "completed");
    const json s = shot("shot1");
    EXPECT_EQ(s["startFrameImageHistory"], json({meanwhile, "older"}));
    EXPECT_EQ(s["videoStatus"], c.expected);
  }
}

// A failure leaves the frame's picture and history as they were and says why.
TEST_F(FrameJobTest, AFailureKeepsThePictureAndHistory) {
  setup.apiConfigs[0] = webhookEndpoint("/html");
  setShots(kChapter, json::array({baseShot({{"endFrameImageUrl", "kept"}, {"endFrameImageHistory", {"old"}}})}));
  const json t = generateAndWait({.shotId = "shot1", .frame = Frame::end});
  EXPECT_EQ(t["status"], "error");
  EXPECT_THAT(t["error"].get<std::string>(), StartsWith("Not a picture"));
  const json s = shot("shot1");
  EXPECT_EQ(s["endFrameImageUrl"], "kept");
  EXPECT_EQ(s["endFrameImageHistory"], json({"old"}));
  EXPECT_EQ(s["endFrameStatus"], "failed");

  resourceRecords.clear();
  setShots(kChapter, json::array({baseShot({{"resourceId", "vanished"}})}));
  EXPECT_EQ(generateAndWait({.shotId = "shot1", .frame = Frame::start})["error"], "找不到选定的资源图片，请重新选择");
  EXPECT_THROW(generate({.shotId = "nope", .frame = Frame::start}), Error);
}

// A job keeps to the project its shot is in: opening another project meanwhile changes nothing
// about where its picture and its shot change go.
TEST_F(FrameJobTest, AJobFinishingAfterAProjectSwitchWritesIntoItsOwnProject) {
  setup.apiConfigs[0] = webhookEndpoint("/url/slow-500");
  setShots(kChapter, json::array({baseShot()}));
  setShots(kOtherChapter, json::array({baseShot({{"id", "other"}, {"chapterId", kOtherChapter}})}));
  const std::string taskId = generate({.shotId = "shot1", .frame = Frame::start});
  // The other project is opened while the job runs.
  loop.invoke([&] { storyboard->loadProjectShots(kOtherProject); });
  const json t = finished(taskId);
  ASSERT_EQ(t["status"], "completed");
  folders.flushWrites();

  const std::string url = t["resultUrl"];
  EXPECT_EQ(std::filesystem::path(pathFromLocalMediaUrl(url)).parent_path(), folders.mediaFolder(kProject, MediaKind::image));
  EXPECT_EQ(resourceList().back()["storyId"], kProject);
  const auto own = folders.readProjectDataFile(kProject, StoryboardStore::kProjectFile);
  ASSERT_TRUE(own);
  EXPECT_EQ((*own)["shots"][kChapter][0]["startFrameImageUrl"], url);
  const auto other = folders.readProjectDataFile(kOtherProject, StoryboardStore::kProjectFile);
  EXPECT_TRUE(!other || other->dump().find(url) == std::string::npos);
  EXPECT_FALSE(shot("other", kOtherChapter).contains("startFrameImageUrl"));
}

// --- On the ComfyUI server ------------------------------------------------------------------

class FrameJobComfyTest : public FrameJobTest {
 protected:
  void SetUp() override {
    FrameJobTest::SetUp();
    setup.defaultComfyUiImageConfigId = "comfy";
  }
};

// A frame whose camera setting is enabled is re-rendered by the angle graph: its own picture
// when it has one, else the picture of the request. The transparent layer sent only to keep
// the server from text-to-image is no picture to re-render: with nothing else the chosen
// workflow runs.
TEST_F(FrameJobComfyTest, TheAngleGraphRerendersARealPictureOnly) {
  const std::string current = picture("current", 64, 36, kGreen);
  const json camera = {{"horizontal", 90}, {"vertical", 20}, {"zoom", 7}, {"enable", true}};
  struct Case {
    const char* name;
    json fields;
    std::optional<Rgb> rerendered;  // nothing: the chosen workflow runs
    std::optional<std::string> workflowId;
  };
  const Case cases[] = {
      {"the frame's own picture", {{"startFrameImageUrl", current}, {"startFrameCamera", camera}, {"sceneId", "s1"}}, kGreen, {}},
      {"no picture yet: the scene", {{"startFrameCamera", camera}, {"sceneId", "s1"}}, kBlue, {}},
      // The standard workflow needs a scene; the server's default graph runs without one.
      {"no picture, only the blank layer", {{"startFrameCamera", camera}}, std::nullopt, "default"},
      {"camera switched off",
       {{"startFrameImageUrl", current}, {"startFrameCamera", {{"horizontal", 90}, {"enable", false}}}, {"sceneId", "s1"}},
       std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setShots(kChapter, json::array({baseShot(c.fields)}));
    const json t = generateAndWait(
        {.shotId = "shot1", .frame = Frame::start, .seed = 7, .steps = 20, .workflowId = c.workflowId});
    ASSERT_EQ(t["status"], "completed") << t.dump();
    const json prompt = lastComfyPrompt();
    if (c.rerendered) {
      ASSERT_TRUE(prompt.contains("41")) << prompt.dump().substr(0, 500);
      EXPECT_EQ(centre(decodedBase64(prompt["41"]["inputs"]["base64_data"])), *c.rerendered);
      EXPECT_EQ(prompt["89:68"]["inputs"]["prompt"], "<sks> right side view elevated shot close-up");
      EXPECT_EQ(prompt["89:65"]["inputs"]["seed"], 7);
      EXPECT_EQ(prompt["89:65"]["inputs"]["steps"], 20);
    } else {
      EXPECT_FALSE(prompt.contains("89:110"));  // the angle LoRA
      EXPECT_EQ(prompt.contains("436"), !c.workflowId);  // the standard workflow's character picture
    }
    EXPECT_EQ(shot("shot1")["startFrameImageUrl"], t["resultUrl"]);
  }
}

// The layout (scene with the character layer drawn in) is made only for a workflow that takes
// the scene and the characters as one picture: not for the standard workflow, not for one
// that maps the scene on its own.
TEST_F(FrameJobComfyTest, TheLayoutIsMadeOnlyForSinglePictureWorkflows) {
  MappedWorkflow single;
  single.id = "custom_single1";
  single.name = "单图";
  single.mode = "img2img";
  single.workflow = buildAngleGraph(AngleWorkflow::qwen, {.prompt = "<sks> front view eye-level shot medium shot"});
  // The characters' pin and the one-picture pin; no pin of its own for the scene.
  single.mappings = std::vector<WorkflowMapping>{{"998", "image", "character_image"}, {"41", "base64_data", "input_image_base64"}};
  MappedWorkflow dual = single;
  dual.id = "custom_dual01";
  dual.mappings->push_back({"999", "image", "scene_image"});

  struct Case {
    const char* name;
    std::optional<MappedWorkflow> workflow;
    bool layout;
  };
  const Case cases[] = {{"single picture", single, true}, {"scene mapped apart", dual, false}, {"standard", std::nullopt, false}};
  setShots(kChapter, json::array({baseShot({{"characterIds", {"ch1"}}, {"sceneId", "s1"}})}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    storedWorkflow = c.workflow;
    std::atomic<int> layouts{0};
    const auto listener = log::addListener([&](const log::Line& line) {
      if (line.text.starts_with("[Generate] 正在合成场景和角色为布局图 (Layout)...")) ++layouts;
    });
    FrameGeneration g{.shotId = "shot1", .frame = Frame::start};
    if (c.workflow) g.workflowId = c.workflow->id;
    const json t = generateAndWait(g);
    log::removeListener(listener);
    ASSERT_EQ(t["status"], "completed") << t.dump();
    EXPECT_EQ(layouts, c.layout ? 1 : 0);
    if (!c.workflow) continue;
    const Picture sent = decodedBase64(lastComfyPrompt()["41"]["inputs"]["base64_data"]);
    if (c.layout) {
      // The scene's size, its colour at the edge and the character in the middle.
      EXPECT_EQ(sent.width(), 160);
      EXPECT_EQ(sent.height(), 90);
      EXPECT_EQ(centre(sent), kRed);
      EXPECT_EQ(test::pixelAt(sent, 2, 2), (test::Rgba{kBlue[0], kBlue[1], kBlue[2], 255}));
    } else {
      EXPECT_EQ(sent.width(), 1024);  // the character layer itself
    }
  }
}

}  // namespace
}  // namespace tavrin

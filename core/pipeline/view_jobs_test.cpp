// View jobs end to end against the simulators: what each view sends and to whom, what its end
// writes into the character, the task and the project, and the cases where it must write
// nothing.
#include "core/pipeline/view_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/pipeline/view_job_fixture.h"

namespace tavrin {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using test::Rgb;

constexpr Rgb kRed{220, 30, 30};
constexpr Rgb kBlue{30, 30, 220};

bool isSeedAServiceTakes(const json& seed) {
  return seed.is_number_integer() && seed.get<int64_t>() >= 0 && seed.get<int64_t>() < 4294967295LL;
}

class ViewJobsTest : public ::testing::Test, public test::ViewJobFixture {
 protected:
  // A character of p1 with a prompt and seed -1, and the given members.
  json hero(json fields = json::object()) {
    json c = {{"id", "ch1"},
              {"storyId", kProject},
              {"name", "阿明"},
              {"prompt", "黑发少年"},
              {"generationParams", {{"seed", -1}, {"steps", 12}, {"denoise", 0.8}, {"width", 720}, {"height", 1280}}}};
    c.update(fields);
    return c;
  }
  void answerWith(json options) {
    options["reset"] = true;
    services.webhook().updateOptions([&](sim::WebhookOptions& o) { sim::applyWebhookOptions(o, options); });
  }
};

// The three views on a ComfyUI server: the front view from text, then the camera-angle graph
// turns the front view to the left side (270°) and to the back (180°), all with one seed
// (never -1), stored into the record as they come.
TEST_F(ViewJobsTest, ThreeViewsOnComfyUiTurnTheFrontViewWithTheAngleGraph) {
  setup.defaultComfyUiImageConfigId = "comfy";
  openProject(kProject, json::array({hero()}));
  const json t = finished(generate({.characterId = "ch1"}));
  ASSERT_EQ(t["status"], "completed") << t.dump();
  EXPECT_EQ(t["kind"], "view");
  EXPECT_EQ(t["type"], "character");
  EXPECT_EQ(t["assetId"], "ch1");
  EXPECT_EQ(t["assetName"], "阿明");
  EXPECT_EQ(t["progress"], 100);
  EXPECT_TRUE(t.contains("endTime"));
  ASSERT_TRUE(isSeedAServiceTakes(t["seed"])) << t.dump();

  const json c = character("ch1");
  const json& images = c["images"];
  for (const char* view : {"front", "side", "back"}) {
    ASSERT_THAT(images[view].get<std::string>(), StartsWith("http://asset.localhost/")) << view;
    EXPECT_NO_THROW(decodedFile(images[view])) << view;
  }
  EXPECT_EQ(c["imageUrl"], images["front"]);
  EXPECT_EQ(t["resultUrl"], images["back"]);
  EXPECT_EQ(c["generationParams"]["seed"], t["seed"]);
  EXPECT_EQ(c["generationParams"]["steps"], 12);
  EXPECT_EQ(resourceCount(), 3u);

  const std::vector<json> prompts = comfyPrompts();
  ASSERT_EQ(prompts.size(), 3u);
  const Rgb front = centre(decodedFile(images["front"]));
  const char* angles[] = {"<sks> left side view eye-level shot wide shot", "<sks> back view eye-level shot wide shot"};
  for (int i = 1; i <= 2; ++i) {
    SCOPED_TRACE(angles[i - 1]);
    const json& p = prompts[i];
    EXPECT_EQ(p["89:68"]["inputs"]["prompt"], angles[i - 1]);
    EXPECT_EQ(centre(decodedBase64(p["41"]["inputs"]["base64_data"])), front);
    EXPECT_EQ(p["89:65"]["inputs"]["seed"], t["seed"]);
    EXPECT_EQ(p["89:65"]["inputs"]["steps"], 12);
    EXPECT_EQ(p["89:65"]["inputs"]["denoise"], 0.8);
  }
  // The server's picture is made from what it was sent: the side view is the front view turned.
  EXPECT_EQ(centre(decodedFile(images["side"])), front);
}

// A chosen image-to-image workflow takes the front view through its main picture pin and the
// side view through image_2; the back view it makes holds both, side by side.
TEST_F(ViewJobsTest, AChosenWorkflowReceivesTheFrontAndSideViewsThroughItsPins) {
  MappedWorkflow wf;
  wf.id = "custom_views";
  wf.name = "三视图";
  wf.mode = "img2img";
  wf.workflow = {{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "front.png"}}}}},
                 {"2", {{"class_type", "LoadImage"}, {"inputs", {{"image", "side.png"}}}}},
                 {"3", {{"class_type", "ImageBatch"}, {"inputs", {{"image1", {"1", 0}}, {"image2", {"2", 0}}}}}},
                 {"4", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"3", 0}}, {"filename_prefix", "view"}}}}}};
  wf.mappings = std::vector<WorkflowMapping>{{"1", "image", "input_image"}, {"2", "image", "image_2"}, {"4", "images", "output"}};
  storedWorkflow = wf;
  endpoints.backViewConfigId = "comfy";
  openProject(kProject, json::array({hero({{"images", {{"front", picture("front", 60, 120, kRed)}, {"side", picture("side", 60, 120, kBlue)}, {"back", ""}}},
                                           {"imageUrl", "keep-me"}})}));
  const json t = finished(generate({.characterId = "ch1", .view = CharacterView::back, .sideBackWorkflowId = "custom_views"}));
  ASSERT_EQ(t["status"], "completed") << t.dump();
  const Picture back = decodedFile(character("ch1")["images"]["back"]);
  EXPECT_EQ(colourAt(back, back.width() / 4, back.height() / 2), kRed);
  EXPECT_EQ(colourAt(back, back.width() * 3 / 4, back.height() / 2), kBlue);
  EXPECT_EQ(character("ch1")["imageUrl"], "keep-me");
}

// Any other endpoint gets a form with the front view (and the side view for the back view);
// a view other than the front becomes the main picture only when there is none.
TEST_F(ViewJobsTest, WebhookViewsSendTheirViewsAndSetTheMainPictureOnlyWhenMissing) {
  const std::string front = picture("front", 60, 120, kRed);
  const std::string side = picture("side", 60, 120, kBlue);
  struct Case {
    const char* name;
    CharacterView view;
    json images;
    std::string imageUrl;
    bool becomesMain;
  };
  const Case cases[] = {
      {"side view, no main picture", CharacterView::side, {{"front", front}, {"side", ""}, {"back", ""}}, "", true},
      {"back view", CharacterView::back, {{"front", front}, {"side", side}, {"back", ""}}, front, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openProject(kProject, json::array({hero({{"images", c.images}, {"imageUrl", c.imageUrl}})}));
    const json t = finished(generate({.characterId = "ch1", .view = c.view}));
    ASSERT_EQ(t["status"], "completed") << t.dump();
    const auto sent = webhookRequests().back();
    EXPECT_EQ(sent.path, "/webhook");
    EXPECT_EQ(centre(decodedBase64(sent.fields.at("frontBase64"))), kRed);
    EXPECT_EQ(sent.fields.count("sideBase64"), c.view == CharacterView::back ? 1u : 0u);
    if (c.view == CharacterView::back) EXPECT_EQ(centre(decodedBase64(sent.fields.at("sideBase64"))), kBlue);
    EXPECT_FALSE(sent.fields.count("characterBase64"));
    EXPECT_THAT(sent.fields.at("text"), EndsWith(", 全身照, 站立姿势"));  // no project style
    EXPECT_THAT(sent.fields.at("text"), StartsWith("黑发少年, "));
    EXPECT_EQ(sent.fields.at("steps"), "12");
    const int64_t seed = std::stoll(sent.fields.at("seed"));
    EXPECT_TRUE(isSeedAServiceTakes(seed));

    const json stored = character("ch1");
    const std::string made = stored["images"][characterViewName(c.view)];
    EXPECT_EQ(made, t["resultUrl"]);
    EXPECT_EQ(stored["images"]["front"], front);
    EXPECT_EQ(stored["imageUrl"], c.becomesMain ? made : c.imageUrl);
    EXPECT_EQ(stored["generationParams"]["seed"], seed);
  }
}

// The side and back views take the seed the front view's service reported, and the character
// keeps it.
TEST_F(ViewJobsTest, ThreeViewsShareTheSeedTheFrontViewReports) {
  answerWith({{"answer", "output-one"}, {"seed", 777}});
  openProject(kProject, json::array({hero()}));
  const json t = finished(generate({.characterId = "ch1"}));
  ASSERT_EQ(t["status"], "completed") << t.dump();
  const auto sent = webhookRequests();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_TRUE(isSeedAServiceTakes(std::stoll(sent[0].fields.at("seed"))));
  EXPECT_EQ(sent[1].fields.at("seed"), "777");
  EXPECT_EQ(sent[2].fields.at("seed"), "777");
  EXPECT_FALSE(sent[1].fields.count("sideBase64"));
  EXPECT_EQ(decodedBase64(sent[2].fields.at("sideBase64")).width(), decodedFile(character("ch1")["images"]["side"]).width());
  EXPECT_EQ(character("ch1")["generationParams"]["seed"], 777);
  EXPECT_EQ(t["seed"], 777);
}

// Cancelling the task stops its request and writes nothing into the character.
TEST_F(ViewJobsTest, ACancelledViewWritesNothing) {
  answerWith({{"answer", "output-one"}, {"slowMs", 5000}});
  openProject(kProject, json::array({hero({{"images", {{"front", picture("front", 60, 120, kRed)}, {"side", ""}, {"back", ""}}}})}));
  const json before = character("ch1");
  const std::string taskId = generate({.characterId = "ch1", .view = CharacterView::side});
  for (int i = 0; i < 300 && webhookRequests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  loop.invoke([&] { assets->cancelTask(taskId); });
  for (int i = 0; i < 300 && noticesSent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const std::vector<Notice> notices = noticesSent();
  const json t = task(taskId);
  EXPECT_EQ(t["status"], "error");
  EXPECT_EQ(t["error"], "User Cancelled");
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().title, "生成已取消");
  EXPECT_EQ(character("ch1"), before);
  // A new start is a new job.
  answerWith({{"answer", "output-one"}});
  EXPECT_NE(generate({.characterId = "ch1", .view = CharacterView::side}), taskId);
}

// A side view needs the front view: the task fails with the reason, nothing is sent and the
// character stays as it was.
TEST_F(ViewJobsTest, ASideViewWithoutTheFrontViewFailsAndChangesNothing) {
  openProject(kProject, json::array({hero()}));
  const json before = character("ch1");
  const json t = finished(generate({.characterId = "ch1", .view = CharacterView::side}));
  EXPECT_EQ(t["status"], "error");
  EXPECT_EQ(t["error"], "缺少正面视图，无法生成侧面视图");
  EXPECT_TRUE(webhookRequests().empty());
  EXPECT_EQ(character("ch1"), before);
  const std::vector<Notice> notices = noticesSent();
  ASSERT_FALSE(notices.empty());
  EXPECT_EQ(notices.back().title, "生成失败");
}

// Each view is written as it comes, into the views as they are stored then: a view the user
// set meanwhile stays, and a run that fails part-way keeps what it stored. An answer that is
// not a picture is a failure that saves nothing.
TEST_F(ViewJobsTest, ViewsAreStoredAsTheyComeIntoTheViewsStoredThen) {
  answerWith({{"answer", "output-one"}, {"slowMs", 300}});
  openProject(kProject, json::array({hero({{"images", {{"front", picture("front", 60, 120, kRed)}, {"side", ""}, {"back", ""}}}})}));
  const std::string taskId = generate({.characterId = "ch1", .view = CharacterView::side});
  const json front = character("ch1")["images"]["front"];
  loop.invoke([&] {
    assets->updateCharacter("ch1", {{"description", "改过"}, {"images", {{"front", front}, {"side", ""}, {"back", "user-back"}}}});
  });
  ASSERT_EQ(finished(taskId)["status"], "completed");
  json c = character("ch1");
  EXPECT_EQ(c["description"], "改过");
  EXPECT_EQ(c["images"]["back"], "user-back");
  EXPECT_THAT(c["images"]["side"].get<std::string>(), StartsWith("http://asset.localhost/"));

  // Three views whose side view answers no picture: the front view stays stored.
  answerWith({{"next", {"output-one", "unknown"}}});
  openProject(kProject, json::array({hero()}));
  const size_t resourcesBefore = resourceCount();
  const json t = finished(generate({.characterId = "ch1"}));
  EXPECT_EQ(t["status"], "error");
  EXPECT_THAT(t["error"].get<std::string>(), StartsWith("Unknown JSON structure"));
  c = character("ch1");
  EXPECT_THAT(c["images"]["front"].get<std::string>(), StartsWith("http://asset.localhost/"));
  EXPECT_EQ(c["imageUrl"], c["images"]["front"]);
  EXPECT_EQ(c["images"]["side"], "");
  EXPECT_EQ(c["images"]["back"], "");
  EXPECT_EQ(c["generationParams"]["seed"], -1);  // stored with the last view only
  EXPECT_EQ(resourceCount(), resourcesBefore + 1);
}

// What a webhook answers must be a picture to be a view: an address given as text is fetched,
// checked and saved into the project; anything else fails and stores nothing.
TEST_F(ViewJobsTest, OnlyAPictureBecomesAView) {
  const std::string front = picture("front", 60, 120, kRed);
  struct Case {
    const char* answer;
    const char* error;  // nullptr: a picture
  };
  const Case cases[] = {{"http-text", nullptr},
                        {"unknown", "Unknown JSON structure"},
                        {"html", "Not a picture"},
                        {"not-picture-url", "Not a picture"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    answerWith({{"answer", c.answer}});
    openProject(kProject, json::array({hero({{"images", {{"front", front}, {"side", ""}, {"back", ""}}}})}));
    const size_t resourcesBefore = resourceCount();
    const json t = finished(generate({.characterId = "ch1", .view = CharacterView::side}));
    const std::string side = character("ch1")["images"]["side"];
    if (!c.error) {
      ASSERT_EQ(t["status"], "completed") << t.dump();
      EXPECT_EQ(std::filesystem::path(pathFromLocalMediaUrl(side)).parent_path(), folders.mediaFolder(kProject, MediaKind::image));
      EXPECT_NO_THROW(decodedFile(side));
      EXPECT_EQ(resourceCount(), resourcesBefore + 1);
    } else {
      EXPECT_EQ(t["status"], "error");
      EXPECT_THAT(t["error"].get<std::string>(), HasSubstr(c.error));
      EXPECT_EQ(side, "");
      EXPECT_EQ(resourceCount(), resourcesBefore);
    }
  }
}

// The endpoint's key goes only to its own address: an endpoint without one is sent to the
// default webhook address without the key.
TEST_F(ViewJobsTest, TheKeyGoesOnlyToTheEndpointsOwnAddress) {
  openProject(kProject, json::array({hero({{"images", {{"front", picture("front", 60, 120, kRed)}, {"side", ""}, {"back", ""}}}})}));
  ApiConfig bare = webhookEndpoint();
  bare.id = "bare";
  bare.baseUrl = "";
  bare.apiKey = "secret-key";
  setup.apiConfigs.push_back(bare);
  struct Case {
    const char* configId;
    const char* path;
    const char* authorization;
  };
  for (const Case& c : {Case{"hook", "/webhook", "own-key"}, Case{"bare", "/webhook/url", ""}}) {
    SCOPED_TRACE(c.configId);
    const json t = finished(generate({.characterId = "ch1", .view = CharacterView::side, .configId = c.configId}));
    ASSERT_EQ(t["status"], "completed") << t.dump();
    const auto sent = webhookRequests().back();
    EXPECT_EQ(sent.path, c.path);
    EXPECT_EQ(sent.authorization, c.authorization);
  }
}

// A job belongs to its project: opening another project meanwhile changes neither where the
// picture is saved nor which library gets the view.
TEST_F(ViewJobsTest, AViewLandsInItsOwnProjectWhenAnotherIsOpen) {
  answerWith({{"answer", "output-one"}, {"slowMs", 300}});
  openProject(kProject, json::array({hero({{"images", {{"front", picture("front", 60, 120, kRed)}, {"side", ""}, {"back", ""}}}})}));
  const std::string taskId = generate({.characterId = "ch1", .view = CharacterView::side});
  openProject(kOtherProject, json::array({{{"id", "other"}, {"storyId", kOtherProject}, {"name", "别人"}}}));
  ASSERT_EQ(finished(taskId)["status"], "completed");
  const std::string side = character("ch1", kProject)["images"]["side"];
  EXPECT_EQ(std::filesystem::path(pathFromLocalMediaUrl(side)).parent_path(), folders.mediaFolder(kProject, MediaKind::image));
  EXPECT_FALSE(character("other", kOtherProject).contains("images"));
  loop.invoke([&] { assets->flushProjectWrites(); });
  const json saved = json::parse(readFile(folders.projectFolder(kProject) / "data" / "assets.json"));
  EXPECT_EQ(saved["characters"][0]["images"]["side"], side);
}

// The creation dialog's picture is saved into the open project and reported by its task; no
// record is written. Without an open project nothing starts.
TEST_F(ViewJobsTest, TheCreationPictureIsSavedIntoTheOpenProjectOnly) {
  openProject(kProject, json::array({hero({{"images", {{"front", picture("ref", 60, 120, kBlue)}, {"side", ""}, {"back", ""}}}})}));
  answerWith({{"answer", "output-one"}, {"seed", 777}});
  const json before = character("ch1");
  CreationGeneration g;
  g.prompt = "红衣女侠";
  g.reference = CreationReference{.assetId = "ch1", .assetType = "character"};
  const std::string taskId = loop.invoke([&] { return jobs->generateCreationImage(g); });
  const json t = finished(taskId);
  ASSERT_EQ(t["status"], "completed") << t.dump();
  EXPECT_EQ(t["assetId"], "temp_creation");
  EXPECT_EQ(t["assetName"], "角色生成");
  EXPECT_EQ(t["seed"], 777);
  EXPECT_EQ(std::filesystem::path(pathFromLocalMediaUrl(t["resultUrl"])).parent_path(), folders.mediaFolder(kProject, MediaKind::image));
  const auto sent = webhookRequests().back();
  EXPECT_THAT(sent.fields.at("text"), StartsWith("红衣女侠, 正面视图, 面朝镜头"));
  EXPECT_EQ(centre(decodedBase64(sent.fields.at("referenceImageBase64"))), kBlue);
  EXPECT_EQ(character("ch1"), before);

  current.clear();
  loop.invoke([&] { EXPECT_THROW(jobs->generateCreationImage(g), Error); });
}

}  // namespace
}  // namespace tavrin

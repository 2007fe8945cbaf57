// "AI 智能重绘" against the chat simulator, the image host of the vendor simulator and the
// ComfyUI simulator over real sockets: what the models are given for a local picture, the
// refinement's request and prompt, renders as tasks, cancellation and failures.
#include "core/pipeline/regeneration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/build_settings.h"
#include "core/base/file_scope.h"
#include "core/llm/script_provider.h"
#include "core/pipeline/frame_job_fixture.h"
#include "tools/sim/chat_service.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr test::Rgb kSourceGreen{30, 200, 30};

class RegenerationTest : public ::testing::Test, public test::FrameJobFixture {
 protected:
  void SetUp() override {
    chat.start();
    vendor.start();
    scope.addRoot(dir.path());
    setup.project = projects[kProject];
    setup.defaultComfyUiImageConfigId = "comfy";
    regenImages.reset(new ImageServices{media, taskManager, &scope, images.findApiWorkflow, images.comfyProvider,
                                        ImageHost(vendor.baseUrl(), build::vendorSigningKey(), std::chrono::seconds(20)),
                                        ""});
    loop.invoke([this] {
      events.onNotice([this](const Notice& n) {
        std::lock_guard lock(noticesMutex);
        notices.push_back(n.title + (n.text.empty() ? "" : ": " + n.text));
      });
      RegenerationContext context;
      context.scriptProvider = [this](const std::string& functionId) -> std::shared_ptr<const ScriptGenerator> {
        functions.push_back(functionId);
        if (noEndpoint) throw Error("无法调用视觉模型进行分析，请检查接口配置。");
        ApiConfig config;
        config.id = "chat";
        config.provider = "openai";
        config.baseUrl = chat.baseUrl();
        config.apiKey = "sk-test";
        config.model = "sim-model";
        config.timeout = 20000;
        return std::make_shared<ScriptProvider>(config);
      };
      context.readSetup = [this] { return setup; };
      regeneration = std::make_unique<Regeneration>(loop, pool, *assets, events, *regenImages, std::move(context));
    });
  }
  void TearDown() override {
    loop.invoke([this] { regeneration.reset(); });
    chat.stop();
    vendor.stop();
  }

  // Every chat request body so far, joined: what left the program for the model.
  std::string chatTraffic() const {
    std::string all;
    for (const auto& r : chat.requests()) all += r.body + "\n";
    return all;
  }
  // The image_url of the last chat request, "" when it had none.
  std::string lastImageUrl() const {
    const json body = json::parse(chat.requests().back().body);
    for (const auto& part : body["messages"].back()["content"])
      if (part.is_object() && part.value("type", "") == "image_url") return part["image_url"]["url"];
    return "";
  }
  std::string lastPromptText() const {
    const json content = json::parse(chat.requests().back().body)["messages"].back()["content"];
    if (content.is_string()) return content;
    for (const auto& part : content)
      if (part.value("type", "") == "text") return part["text"];
    return "";
  }
  std::vector<std::string> noticesSoFar() {
    std::lock_guard lock(noticesMutex);
    return notices;
  }
  std::string render(RegenerationRender r) {
    return loop.invoke([&] { return regeneration->render(r); });
  }

  sim::ChatSim chat;
  sim::VendorSim vendor;
  FileScope scope;
  std::unique_ptr<ImageServices> regenImages;
  std::unique_ptr<Regeneration> regeneration;
  std::vector<std::string> functions;  // asked for, in order (loop only)
  bool noEndpoint = false;
  std::mutex noticesMutex;
  std::vector<std::string> notices;
};

// A local picture reaches the vision model as the image host's copy, and the refinement reuses
// that copy; nothing that names a local file leaves the program.
TEST_F(RegenerationTest, ALocalPictureIsAnalysedAndRefinedThroughItsUploadedCopy) {
  const std::string source = picture("frame", 64, 36, kSourceGreen);
  chat.setAnswers({sim::ChatAnswer::text("  一个绿色的画面。\n"),
                   sim::ChatAnswer::withReasoning("想一想", "```text\nnight street, neon lights\n```")});

  const RegenerationAnalysis analysis = regeneration->analyze(source, {});
  EXPECT_EQ(analysis.description, "一个绿色的画面。");
  ASSERT_EQ(vendor.uploads().size(), 1u);
  EXPECT_EQ(vendor.uploads()[0].filename, "image_analysis.png");
  EXPECT_EQ(vendor.uploads()[0].bytes, readFile(pathFromLocalMediaUrl(source)));
  EXPECT_EQ(analysis.uploadedUrl, vendor.uploads()[0].url);
  EXPECT_EQ(lastImageUrl(), vendor.uploads()[0].url);
  EXPECT_EQ(lastPromptText(), kRegenerationAnalysisPrompt);

  // The model wrapped its whole answer in a fence: the fence's content is the prompt.
  EXPECT_EQ(regeneration->refine(analysis.description, "改成夜晚", source, {}), "night street, neon lights");
  EXPECT_EQ(lastImageUrl(), vendor.uploads()[0].url);
  EXPECT_EQ(vendor.uploads().size(), 1u);
  EXPECT_EQ(lastPromptText(), refinementRequest("一个绿色的画面。", "改成夜晚"));
  EXPECT_EQ(loop.invoke([this] { return functions; }),
            (std::vector<std::string>{"image_understanding", "prompt_refinement"}));

  EXPECT_THAT(chatTraffic(), Not(HasSubstr("asset.localhost")));
  EXPECT_THAT(chatTraffic(), Not(HasSubstr(dir.path().string())));
  EXPECT_TRUE(noticesSoFar().empty());
}

// Without the image host the model gets the picture itself as a data: address, for the analysis
// and for a refinement that had no analysis; a remote address goes unchanged and is not uploaded.
TEST_F(RegenerationTest, WithoutAnUploadThePictureGoesAsADataAddressNeverAsALocalOne) {
  sim::VendorSimOptions failing = vendor.options();
  failing.uploadFail = sim::UploadFailure::status500;
  vendor.setOptions(failing);
  const std::string source = picture("frame", 64, 36, kSourceGreen);
  const std::string path = pathFromLocalMediaUrl(source);
  const std::string asData = "data:image/png;base64," + base64Encode(readFile(path));
  chat.setDefaultAnswer(sim::ChatAnswer::text("描述"));

  struct Case {
    const char* name;
    std::function<void()> call;
    std::string sent;
  };
  const Case cases[] = {
      {"analysis of a local media URL", [&] { EXPECT_FALSE(regeneration->analyze(source, {}).uploadedUrl); }, asData},
      {"analysis of a path", [&] { regeneration->analyze(path, {}); }, asData},
      {"refinement without analysis", [&] { regeneration->refine("", "更亮", dir.path().string() + "/x/../Images/none.png", {}); }, ""},
      {"refinement of a local media URL", [&] { regeneration->refine("", "更亮", source, {}); }, asData},
      {"analysis of a remote picture", [&] { regeneration->analyze("https://pictures.example/cat.png", {}); }, "https://pictures.example/cat.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    EXPECT_EQ(lastImageUrl(), c.sent);
  }
  EXPECT_TRUE(vendor.uploads().empty());
  EXPECT_THAT(chatTraffic(), Not(HasSubstr("asset.localhost")));
  EXPECT_THAT(chatTraffic(), Not(HasSubstr(dir.path().string())));
}

// A file that is not a picture, or lies outside the allowed folders, is never sent anywhere;
// the failure is shown as "图片分析失败". Model failures are shown the same way.
TEST_F(RegenerationTest, AnalysisFailuresSendNothingAndSaySo) {
  folders.ensureProjectFolders(kProject);
  const auto text = folders.mediaFolder(kProject, MediaKind::image) / "notes.png";
  writeFileAtomic(text, "not a picture");
  test::TempDir outside;
  const auto foreign = outside.path() / "secret.png";
  writeFileAtomic(foreign, sim::solidPng(8, 8, 1, 2, 3));

  struct Case {
    std::string imageUrl;
    std::string failure;
  };
  const Case cases[] = {
      {localMediaUrl(text), "无法读取图片: "},
      {localMediaUrl(foreign), "无法读取图片: Access denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.imageUrl);
    try {
      regeneration->analyze(c.imageUrl, {});
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), StartsWith(c.failure));
    }
  }
  EXPECT_TRUE(chat.requests().empty());
  EXPECT_TRUE(vendor.uploads().empty());

  chat.pushAnswer(sim::ChatAnswer::error(500, "model overloaded"));
  EXPECT_THROW(regeneration->analyze(picture("ok", 8, 8, kSourceGreen), {}), Error);
  loop.invoke([this] { noEndpoint = true; });
  EXPECT_THROW(regeneration->analyze(picture("ok", 8, 8, kSourceGreen), {}), Error);
  const auto shown = noticesSoFar();
  ASSERT_EQ(shown.size(), 4u);
  for (const auto& n : shown) EXPECT_THAT(n, StartsWith("图片分析失败: "));
  EXPECT_EQ(shown.back(), "图片分析失败: 无法调用视觉模型进行分析，请检查接口配置。");
}

TEST_F(RegenerationTest, ABlankRequestAndACancelledCallStopWithoutAModelAnswer) {
  try {
    regeneration->refine("描述", " \n ", "", {});
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "请输入修改需求");
  }
  EXPECT_TRUE(chat.requests().empty());

  // A slow model: the dialog closes while it thinks.
  sim::ChatAnswer slow = sim::ChatAnswer::text("迟到的描述");
  slow.delay = std::chrono::seconds(10);
  chat.pushAnswer(slow);
  CancelSource closed;
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closed.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(regeneration->analyze("https://pictures.example/cat.png", closed.token()), CancelledError);
  closer.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(noticesSoFar(), std::vector<std::string>{"请输入修改需求"});
}

TEST(RegenerationTextTest, PromptsSizesAndAddresses) {
  EXPECT_EQ(promptFromAnswer("<think>plan</think>\n  a cat on a roof \n"), "a cat on a roof");
  EXPECT_EQ(promptFromAnswer("a cat ```json\n{\"x\":1}\n``` on a roof"), "a cat  on a roof");
  EXPECT_EQ(promptFromAnswer("```\nonly fenced\n```"), "only fenced");
  EXPECT_EQ(promptFromAnswer("<THINK>never closed"), "");
  EXPECT_EQ(refinementRequest("", "更亮"),
            "用户希望生成一张图片，需求如下：\n更亮\n\n请生成一段高质量的 Stable Diffusion 英文提示词 (Prompt)。\n"
            "只返回英文提示词，不要包含其他解释。");
  EXPECT_THAT(refinementRequest("描述", "更亮"), StartsWith("基于以下图片描述：\n描述\n\n用户的修改需求是：\n更亮\n\n"));
  const std::pair<std::string, std::pair<int, int>> sizes[] = {
      {"16:9", {1280, 720}}, {"9:16", {720, 1280}}, {"1:1", {720, 1280}}, {"", {720, 1280}}, {"4:3", {1280, 720}}};
  for (const auto& [ratio, size] : sizes) EXPECT_EQ(regenerationSize(ratio), size) << ratio;
  for (const char* local : {"http://asset.localhost/%2Fa.png", "http://127.0.0.1:8188/view?x", "http://localhost/a.png",
                            "/home/u/a.png", "data:image/png;base64,AA=="})
    EXPECT_FALSE(isRemotePictureAddress(local)) << local;
  EXPECT_TRUE(isRemotePictureAddress("https://cdn.example/a.png"));
}

// A render is a task: image-to-image from the source with the dialog's strength, or from the
// prompt alone at the project's size; its picture is saved into the project and named in the
// task with its resource and seed.
TEST_F(RegenerationTest, RendersAreTasksWhoseResultIsSavedIntoTheProject) {
  const std::string source = picture("frame", 64, 36, kSourceGreen);
  struct Case {
    const char* name;
    bool useSource;
  };
  for (const Case& c : {Case{"from the source", true}, Case{"from the prompt alone", false}}) {
    SCOPED_TRACE(c.name);
    const std::string taskId =
        render({.imageUrl = source, .prompt = "night street", .kind = "frame", .useSource = c.useSource, .denoise = 0.4});
    const json t = finished(taskId);
    ASSERT_EQ(t["status"], "completed") << t.dump();
    EXPECT_EQ(t["kind"], "regeneration");
    EXPECT_EQ(t["type"], "storyboard");
    EXPECT_EQ(t["assetName"], "AI 重绘");
    EXPECT_THAT(t["resultUrl"].get<std::string>(), StartsWith("http://asset.localhost/"));
    EXPECT_NO_THROW(decodePicture(readFile(pathFromLocalMediaUrl(t["resultUrl"]))));
    const json resources = resourceList();
    ASSERT_FALSE(resources.empty());
    EXPECT_EQ(resources.back()["id"], t["resourceId"]);
    EXPECT_EQ(resources.back()["storyId"], kProject);
    ASSERT_TRUE(t["seed"].is_number_integer());
    EXPECT_LT(t["seed"].get<int64_t>(), 100000000000000);

    const json prompt = lastComfyPrompt();
    if (c.useSource) {
      ASSERT_TRUE(prompt.contains("50")) << prompt.dump().substr(0, 400);  // the reference picture
      EXPECT_EQ(prompt["89:65"]["inputs"]["denoise"], 0.4);
      EXPECT_EQ(prompt["89:65"]["inputs"]["steps"], 25);
    } else {
      EXPECT_FALSE(prompt.contains("50"));
      EXPECT_EQ(prompt["41"]["inputs"]["width"], 1280);  // a 16:9 project
      EXPECT_EQ(prompt["41"]["inputs"]["height"], 720);
      EXPECT_EQ(prompt["44"]["inputs"]["denoise"], 1);
    }
  }
}

// An endpoint that answers with something other than a picture fails the task and saves
// nothing; a render without a prompt or an open project does not start.
TEST_F(RegenerationTest, ARenderThatIsNotAPictureFailsAndSavesNothing) {
  setup.apiConfigs = {webhookEndpoint("/html")};
  setup.defaultComfyUiImageConfigId = "hook";
  const json t = finished(render({.prompt = "night street", .kind = "character"}));
  EXPECT_EQ(t["status"], "error");
  EXPECT_EQ(t["type"], "character");
  EXPECT_THAT(t["error"].get<std::string>(), StartsWith("Not a picture"));
  EXPECT_FALSE(t.contains("resultUrl"));
  EXPECT_TRUE(resourceList().empty());
  EXPECT_THAT(noticesSoFar(), ::testing::ElementsAre(StartsWith("图片生成失败: Not a picture")));

  EXPECT_THROW(render({.prompt = "  ", .kind = "frame"}), Error);
  setup.project.reset();
  EXPECT_THROW(render({.prompt = "night street", .kind = "frame"}), Error);
}

}  // namespace
}  // namespace tavrin

// Image jobs over real sockets: the webhook simulator's every answer form, the image host's
// signed uploads for API workflows, and where the picture lands.
#include "core/pipeline/image_generation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "core/base/local_media_url.h"
#include "core/media/picture_decoder.h"
#include "core/net/http_client.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_manager.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/generic_services.h"
#include "tools/sim/job_service.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Plain GET that keeps only the body and ignores the status, so a failed fetch shows up as a
// mismatched body in the comparison below.
std::string fetch(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(20);
  return HttpClient::send(request).body;
}

// Each test gets a fresh temporary project tree, app loop, resource store, webhook and job
// simulator, and image host simulator, so resource counts and saved files start at zero.
class ImageGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The loop starts first because resources() and the media registry go through it.
    loop.start();
    services.start();
    vendor.start();
    // Uploads go to the vendor simulator, signed with the build's vendor key, with a 20 s timeout;
    // the host can only be built once the simulator has an address.
    image.imageHost = ImageHost(vendor.baseUrl(), build::vendorSigningKey(), std::chrono::seconds(20));
  }
  // Servers stop before the loop, the reverse of SetUp.
  void TearDown() override {
    services.stop();
    vendor.stop();
    loop.stop();
  }

  // One endpoint, marked as the default image endpoint, plus project p1 with a 16:9 ratio and a
  // style text.
  ImageSetup setupWith(ApiConfig config) {
    ImageSetup setup;
    setup.apiConfigs.push_back(std::move(config));
    setup.defaultComfyUiImageConfigId = setup.apiConfigs.front().id;
    setup.project = ImageProject{"p1", "16:9", "电影感"};
    return setup;
  }
  // Every endpoint built here has the id hook and points at a path on the webhook simulator. The
  // path names the answer form, and an extra segment such as /seed-77 or /slow-5000 changes the
  // answer, as the tests below use.
  ApiConfig webhook(const std::string& path, const std::string& provider = "n8n", const std::string& key = "") {
    ApiConfig c;
    c.id = "hook";
    c.name = "Hook";
    c.provider = provider;
    c.baseUrl = services.webhookUrl() + path;
    c.apiKey = key;
    c.timeout = 20000;
    return c;
  }
  // Runs the job on the test thread with the fixture's services, appending each step message to
  // steps under stepsMutex.
  ImageResult run(const json& request, ImageSetup setup, const CancelToken& cancel = {}) {
    return runImageGeneration(request, ImageJobContext{image, std::move(setup), cancel, [this](const std::string& s) {
                                                         std::lock_guard lock(stepsMutex);
                                                         steps.push_back(s);
                                                       }});
  }
  // Resource records are read through the app loop, not straight from the test thread.
  json resources() {
    return loop.invoke([this] { return store.resources(); });
  }
  // Counts the entries in the project's image folder. A missing folder gives 0, because the error
  // code ends the loop instead of throwing.
  size_t savedFiles(const std::string& projectId) const {
    std::error_code ec;
    size_t n = 0;
    for (auto it = fs::directory_iterator(folders.mediaFolder(projectId, MediaKind::image), ec);
         !ec && it != fs::directory_iterator(); ++it)
      ++n;
    return n;
  }

  test::TempDir dir;
  ProjectFolders folders{dir.path()};
  AppLoop loop;
  ResourceStore store;
  MediaRegistry media{folders, loop, store};
  TaskManager tasks;
  sim::ServiceSim services;
  sim::VendorSim vendor;
  std::map<std::string, ApiWorkflowItem> workflows;
  // Only the workflow finder and an image host are supplied; the ComfyUI provider factory is null.
  ImageServices image{media,
                      tasks,
                      nullptr,
                      [this](const std::string& id, bool) -> std::optional<ApiWorkflowItem> {
                        auto it = workflows.find(id);
                        return it == workflows.end() ? std::nullopt : std::optional(it->second);
                      },
                      nullptr,
                      ImageHost("", ""),  // set once the host listens
                      ""};
  std::mutex stepsMutex;
  std::vector<std::string> steps;
};

// Every answer form a webhook endpoint uses: the ones that carry a picture are saved into the
// job's project, the rest fail with a message and save nothing.
TEST_F(ImageGenerationTest, EveryWebhookAnswerFormIsAPictureOrAFailure) {
  struct Case {
    std::string form;
    std::string failure;  // empty: a picture is saved
  };
  // Twelve forms must save a picture. The other six must fail with a message that starts with the
  // given prefix.
  const std::vector<Case> cases = {
      {"output", ""},       {"output-one", ""},   {"list", ""},     {"list-url", ""},
      {"list-image", ""},   {"url", ""},          {"image", ""},    {"data-url", ""},
      {"data", ""},         {"nested", ""},       {"http-text", ""}, {"bytes", ""},
      {"unknown", "Unknown JSON structure: {"},
      {"invalid-json", "API returned invalid JSON: "},
      {"html", "Not a picture: HTML text"},
      {"empty", "Not a picture"},
      {"not-picture-url", "Not a picture: HTML text"},
      {"error", "API Error: 500 Internal Server Error"},
  };
  // saved counts the pictures so far, because the store and the folder keep their contents from
  // one case to the next.
  size_t saved = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const json request = {{"text", "a cat"}};
    if (c.failure.empty()) {
      const ImageResult result = run(request, setupWith(webhook("/" + c.form)));
      ++saved;
      // Saved pictures come back as local media URLs, which map back to a file path.
      EXPECT_THAT(result.imageUrl, StartsWith("http://asset.localhost/"));
      const std::string bytes = readFile(pathFromLocalMediaUrl(result.imageUrl));
      EXPECT_NO_THROW(decodePicture(bytes));
      const auto received = services.webhook().requests().back();
      // When the simulator offered a download address, the saved bytes must equal what it serves;
      // the nested form is left out of this comparison.
      if (!received.offered.empty() && c.form != "nested") {
        EXPECT_EQ(bytes, fetch(received.offered.back()));
      }
      const json records = resources();
      // Exactly one record per saved picture, the newest last, tied to project p1 and to the
      // returned id and URL.
      ASSERT_EQ(records.size(), saved);
      EXPECT_EQ(records.back()["id"], result.resourceId);
      EXPECT_EQ(records.back()["storyId"], "p1");
      EXPECT_EQ(records.back()["url"], result.imageUrl);
    } else {
      try {
        run(request, setupWith(webhook("/" + c.form)));
        // Reached only if the job returned instead of throwing.
        ADD_FAILURE() << "no failure";
      } catch (const Error& e) {
        EXPECT_THAT(e.what(), StartsWith(c.failure));
      }
      // A failing form adds neither a record nor a file; both counts are checked after every case.
      EXPECT_EQ(resources().size(), saved);
    }
    EXPECT_EQ(savedFiles("p1"), saved);
  }
}

// The message is the prefix followed by at most 100 bytes of the answer, as measured here with
// size().
TEST_F(ImageGenerationTest, UnknownJsonNamesTheFirstHundredCharactersOfTheAnswer) {
  try {
    run({{"text", "x"}}, setupWith(webhook("/unknown")));
    FAIL();
  } catch (const Error& e) {
    const std::string message = e.what();
    const std::string head = "Unknown JSON structure: ";
    ASSERT_THAT(message, StartsWith(head));
    EXPECT_LE(message.size() - head.size(), 100u);
  }
}

// The form carries the prompt with the project's style, the numbers as decimal text, the
// pictures, and a fresh request id; the answer's seed wins over the request's.
TEST_F(ImageGenerationTest, WebhookSendsTheFormAndReportsTheAnswersSeed) {
  // layoutBase64 is part of the request but must not reach the form.
  const json request = {{"text", "a cat"},           {"seed", 5},           {"steps", 10},
                        {"denoise", 0.75},           {"characterBase64", "Q0hBUg=="},
                        {"sceneBase64", "U0NFTkU="}, {"layoutBase64", "TEFZT1VU"}};
  // The /seed-77 segment makes the answer report seed 77, which must replace the request's 5. The
  // custom provider with a key checks how the key is passed on.
  const ImageResult result = run(request, setupWith(webhook("/url/seed-77", "custom", "hook-key")));
  EXPECT_EQ(result.seed, json(77));
  const auto received = services.webhook().requests().back();
  // The project's style text follows the prompt after a comma and a space.
  EXPECT_EQ(received.fields.at("text"), "a cat, 电影感");
  // Numbers reach the form as decimal text, so 5 becomes "5" and 0.75 stays "0.75".
  EXPECT_EQ(received.fields.at("seed"), "5");
  EXPECT_EQ(received.fields.at("steps"), "10");
  EXPECT_EQ(received.fields.at("denoise"), "0.75");
  EXPECT_EQ(received.fields.at("characterBase64"), "Q0hBUg==");
  EXPECT_EQ(received.fields.at("sceneBase64"), "U0NFTkU=");
  EXPECT_FALSE(received.fields.contains("layoutBase64"));
  // The request id travels in the query string, is 36 characters long, and differs between runs,
  // as the second run below checks.
  EXPECT_EQ(received.query.at("requestId").size(), 36u);
  // A webhook gets its key unchanged.
  EXPECT_EQ(received.authorization, "hook-key");

  // With no seed in the answer, the request's own seed is reported back.
  const ImageResult again = run({{"text", "a cat"}, {"seed", 5}}, setupWith(webhook("/url")));
  EXPECT_EQ(again.seed, json(5));
  EXPECT_NE(services.webhook().requests().back().query.at("requestId"), received.query.at("requestId"));
}

// An endpoint that is not a webhook sends its requests to the built-in address: its key stays
// home.
TEST_F(ImageGenerationTest, AKeyGoesOnlyToItsOwnHost) {
  // The built-in webhook address points at the simulator's url form, so the job of a chat endpoint
  // still gets a picture.
  image.defaultWebhookUrl = services.webhookUrl() + "/url";
  ApiConfig chat = webhook("/ignored", "openai", "sk-chat-secret");
  chat.baseUrl = "http://127.0.0.1:9/v1";
  run({{"text", "x"}}, setupWith(chat));
  const auto received = services.webhook().requests().back();
  // The request arrived at the built-in address under the simulator's /webhook prefix and carried
  // no Authorization, so the chat key was never sent.
  EXPECT_EQ(received.path, "/webhook/url");
  EXPECT_EQ(received.authorization, "");
}

TEST_F(ImageGenerationTest, NoEndpointAndNoProjectFailWithTheirMessages) {
  ImageSetup none;
  none.project = ImageProject{"p1", "16:9", ""};
  // The exact message is checked, then rethrown so EXPECT_THROW still sees an Error.
  EXPECT_THROW(
      try { run({{"text", "x"}}, none); } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "请在设置中配置并指定\"ComfyUI 生图 (通用)\"接口");
        throw;
      },
      Error);
  // An endpoint but no project fails as well; neither case saves a record.
  ImageSetup homeless = setupWith(webhook("/url"));
  homeless.project.reset();
  EXPECT_THROW(run({{"text", "x"}}, homeless), Error);
  EXPECT_EQ(resources().size(), 0u);
}

// Cancelling the request's task stops a slow webhook within moments; nothing is saved.
TEST_F(ImageGenerationTest, CancellingTheTaskStopsTheWebhookAndSavesNothing) {
  // Waits up to about 2 s (200 × 10 ms) for the webhook to receive the request, then 100 ms more
  // so the job is inside the slow answer before its task is cancelled.
  std::thread canceller([this] {
    for (int i = 0; i < 200 && services.webhook().requests().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    tasks.cancel("task-1");
  });
  const auto started = std::chrono::steady_clock::now();
  // The slow form holds its answer for 5 s, and the run must end with CancelledError instead.
  EXPECT_THROW(run({{"text", "x"}, {"taskId", "task-1"}}, setupWith(webhook("/url/slow-5000"))), CancelledError);
  canceller.join();
  // The 4 s bound stays under the 5 s the webhook would take, so a job that ignored the cancel
  // fails here.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
  // Once the job has ended, getSignal finds nothing for task-1.
  EXPECT_FALSE(tasks.getSignal("task-1"));
  EXPECT_EQ(resources().size(), 0u);
}

// An API workflow that takes the function over: the scene goes to the image host (signed), the
// workflow's job answers an address, the picture is downloaded, checked and saved.
TEST_F(ImageGenerationTest, ApiWorkflowUploadsPicturesAndSavesItsResult) {
  // A three-node workflow: an input node with four string variables, a request node that creates a
  // job and polls it every 20 ms until its status is succeeded or failed, and an output node that
  // takes url from the polled result.
  ApiWorkflowItem workflow;
  workflow.id = "wf";
  workflow.name = "Jobs";
  json variables = json::array();
  for (const char* name : {"prompt", "scene", "w", "h"})
    variables.push_back({{"id", std::string("v-") + name}, {"name", name}, {"type", "string"}, {"defaultValue", ""}});
  workflow.nodes = json::array(
      {{{"id", "in"}, {"type", "input"}, {"data", {{"label", "输入"}, {"variables", variables}}}},
       {{"id", "req"},
        {"type", "request"},
        {"data",
         {{"label", "Create"},
          {"config",
           {{"method", "POST"},
            {"url", services.baseUrl() + "/jobs"},
            {"bodyType", "json"},
            {"body", R"({"prompt": "{{prompt}}", "image": "{{scene}}", "w": "{{w}}", "h": "{{h}}"})"},
            {"polling",
             {{"enabled", true},
              {"url", services.baseUrl() + "/jobs/{{response.id}}"},
              {"method", "GET"},
              {"successCondition", "response.data.status === 'succeeded'"},
              {"failureCondition", "response.data.status === 'failed'"},
              {"interval", 20},
              {"timeout", 10000},
              {"resultPath", "output"}}}}}}}},
       {{"id", "out"},
        {"type", "output"},
        {"data", {{"label", "输出"}, {"mappings", json::array({{{"id", "o"}, {"name", "image_url"}, {"path", "url"}}})}}}}});
  workflow.edges = json::array({{{"id", "e1"}, {"source", "in"}, {"target", "req"}},
                                {{"id", "e2"}, {"source", "req"}, {"target", "out"}}});
  workflows["wf"] = workflow;

  // The webhook endpoint is present, but the enabled mapping for storyboard_image sends the job to
  // workflow wf instead.
  ImageSetup setup = setupWith(webhook("/url"));
  setup.project->aspectRatio = "1:1";
  ApiMapping mapping;
  mapping.functionId = "storyboard_image";
  mapping.apiId = "wf";
  mapping.enabled = true;
  // Request fields map to workflow variables. The scene picture fills scene after upload, the
  // project sizes fill w and h, and negative_prompt maps to a name the workflow does not declare.
  mapping.variableMap = {{"prompt", "prompt"},
                         {"scene_image", "scene"},
                         {"project_width", "w"},
                         {"project_height", "h"},
                         {"negative_prompt", "ignore"}};
  setup.mappings["storyboard_image"] = mapping;

  // The bytes of this picture are what the host must receive unchanged.
  const std::string scene = sim::servedPicture("scene.png", 32, 24);
  const ImageResult result =
      run({{"text", "a cat"}, {"sceneBase64", base64Encode(scene)}, {"negative_prompt", "blur"}}, setup);

  // Exactly one upload, the scene, named scene.png with a PNG type, and no signature refused.
  ASSERT_EQ(vendor.uploads().size(), 1u);
  EXPECT_EQ(vendor.uploads()[0].filename, "scene.png");
  EXPECT_EQ(vendor.uploads()[0].contentType, "image/png");
  EXPECT_EQ(vendor.uploads()[0].bytes, scene);
  EXPECT_EQ(vendor.refusedSignatures(), 0);
  const std::string body = services.jobs().requests().front().body;
  // The job body carries the hosted address in place of the picture bytes, and the prompt with the
  // style text.
  EXPECT_THAT(body, HasSubstr(vendor.uploads()[0].url));
  EXPECT_THAT(body, HasSubstr("\"w\": \"1024\""));
  EXPECT_THAT(body, HasSubstr("\"h\": \"576\""));
  EXPECT_THAT(body, HasSubstr("a cat, 电影感"));
  EXPECT_NO_THROW(decodePicture(readFile(pathFromLocalMediaUrl(result.imageUrl))));
  EXPECT_EQ(resources().back()["storyId"], "p1");
  EXPECT_THAT(steps, ::testing::Contains("正在调用 API 工作流: Jobs"));
  EXPECT_THAT(steps, ::testing::Contains("正在上传图片: scene.png..."));
  EXPECT_THAT(steps, ::testing::Contains("正在下载生成的图片..."));

  // The host refuses: the upload's file is named in the failure, and nothing runs.
  vendor.updateOptions([](sim::VendorSimOptions& o) { o.uploadFail = sim::UploadFailure::code500; });
  try {
    run({{"text", "a cat"}, {"sceneBase64", base64Encode(scene)}}, setup);
    FAIL();
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), StartsWith("图片上传失败 (scene.png): "));
  }
  // Only the first run's POST to the jobs service may exist; GETs are polls.
  size_t created = 0;
  for (const auto& r : services.jobs().requests()) created += r.method == "POST" ? 1 : 0;
  EXPECT_EQ(created, 1u);
}

}  // namespace
}  // namespace tavrin

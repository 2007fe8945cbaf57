// The API workflow route of a clip over real sockets: the workflow's request goes to the job
// service's echo (so the test sees every value the workflow got), frames go to the vendor
// simulator's image host. What is set, what is left alone, and how a run ends.
#include "core/pipeline/video_api_route.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/base64.h"
#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "core/pipeline/video_request.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_manager.h"
#include "core/testsupport/log_capture.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/generic_services.h"
#include "tools/sim/solid_png.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The addresses the echo's body carries back. kEchoBody sends the clip padded with spaces and a
// newline, so matching this exact text shows the route trims output.
constexpr const char* kEchoedClip = "https://cdn.example/clip.mp4";
constexpr const char* kEchoedCover = "https://cdn.example/cover.png";

// Every value the workflow receives, echoed back under `json`; the clip and cover addresses
// come back as the output node reads them.
constexpr const char* kEchoBody =
    R"({"p": "{{p}}", "d": "{{d}}", "f": "{{f}}", "n": "{{n}}", "w": "{{w}}", "h": "{{h}}", "ar": "{{ar}}",
        "seed": "{{seed}}", "first": "{{first}}", "last": "{{last}}", "firstUrl": "{{firstUrl}}",
        "lastUrl": "{{lastUrl}}", "frames": "{{frame_count}}",
        "clip": "  https://cdn.example/clip.mp4 \n", "cover": "https://cdn.example/cover.png"})";

// A string input variable with an optional default. In the cases below, an unset variable with an
// empty default leaves its {{name}} placeholder in the echo, while a non-empty default is sent as
// written.
json workflowVariable(const std::string& name, const std::string& defaultValue = "") {
  return {{"id", "v-" + name}, {"name", name}, {"type", "string"}, {"defaultValue", defaultValue}};
}

// Builds a three-node chain: input, then request, then output. The request posts kEchoBody as JSON
// to url; a non-null polling object makes the request poll its job, as CancelStopsTheRun uses.
ApiWorkflowItem echoingWorkflow(const std::string& url, json variables, json outputs, json polling = nullptr) {
  ApiWorkflowItem w;
  w.id = "wf-video";
  w.name = "视频工作流";
  json config = {{"method", "POST"}, {"url", url}, {"bodyType", "json"}, {"body", kEchoBody}};
  if (!polling.is_null()) config["polling"] = polling;
  w.nodes = json::array({{{"id", "in"}, {"type", "input"}, {"data", {{"label", "输入"}, {"variables", variables}}}},
                         {{"id", "req"}, {"type", "request"}, {"data", {{"label", "Create"}, {"config", config}}}},
                         {{"id", "out"}, {"type", "output"}, {"data", {{"label", "输出"}, {"mappings", outputs}}}}});
  w.edges = json::array({{{"id", "e1"}, {"source", "in"}, {"target", "req"}},
                         {{"id", "e2"}, {"source", "req"}, {"target", "out"}}});
  return w;
}

// Maps the echoed clip to video_url and the echoed cover to cover, the names the route reads.
json echoClipOutputs() {
  return json::array({{{"id", "o1"}, {"name", "video_url"}, {"path", "json.clip"}},
                      {{"id", "o2"}, {"name", "cover"}, {"path", "json.cover"}}});
}

// An enabled mapping to the id that echoingWorkflow gives its workflow, so the finder's id check
// passes.
ApiMapping videoMapping(std::map<std::string, std::string> variableMap) {
  ApiMapping m;
  m.functionId = "video_generation";
  m.apiId = "wf-video";
  m.enabled = true;
  m.variableMap = std::move(variableMap);
  return m;
}

class VideoApiRouteTest : public ::testing::Test {
 protected:
  // The simulators and the loop start before the services are built, because the image host needs
  // the vendor's base URL.
  void SetUp() override {
    vendor.start();
    services.start();
    loop.start();
    images.emplace(ImageServices{media,
                                 tasks,
                                 nullptr,
                                 [this](const std::string& id, bool reload) -> std::optional<ApiWorkflowItem> {
                                   // Records each lookup's reload flag, lets a reload replace the
                                   // stored item with afterReload, and answers only for a matching
                                   // id.
                                   lookups.push_back(reload);
                                   if (reload && afterReload) stored = afterReload;
                                   return stored && stored->id == id ? stored : std::nullopt;
                                 },
                                 {},
                                 ImageHost(vendor.baseUrl(), build::vendorSigningKey(), 20s),
                                 ""});
  }
  // Stops everything in the reverse order of SetUp.
  void TearDown() override {
    loop.stop();
    services.stop();
    vendor.stop();
  }

  ApiWorkflowItem echoWorkflow(json variables) const {
    return echoingWorkflow(services.baseUrl() + "/echo", std::move(variables), echoClipOutputs());
  }
  static json allVariables() {
    json vars = json::array();
    for (const char* name : {"p", "d", "f", "n", "w", "h", "ar", "seed", "first", "last", "firstUrl", "lastUrl"})
      vars.push_back(workflowVariable(name));
    return vars;
  }
  // Every run uses the same prompt and front frame; withEnd adds the end frame.
  VideoRequest request(bool withEnd = false) const {
    VideoRequest r;
    r.text = "雨夜街头";
    r.frontPng = front;
    if (withEnd) r.backPng = back;
    return r;
  }
  // Builds the route context with the current project and no step or progress callbacks.
  VideoClipSource run(const ApiMapping& mapping, const VideoRequest& r, const CancelToken& cancel = {}) {
    VideoSetup setup;
    setup.project = project;
    const VideoRouteContext job{*images, setup, cancel, {}, {}};
    return runApiWorkflowVideo(mapping, r, job);
  }
  // The message of a run that throws Error, or empty when the run succeeds.
  std::string failure(const ApiMapping& mapping, const VideoRequest& r) {
    try {
      run(mapping, r);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  // What the workflow sent to the echo last.
  json echoed() { return json::parse(services.jobs().requests().back().body); }

  // Two solid images with different pixel values, so an upload's bytes show which frame it was.
  const std::string front = sim::solidPng(16, 9, 200, 30, 30);
  const std::string back = sim::solidPng(16, 9, 30, 30, 200);
  test::TempDir dir;
  ProjectFolders folders{dir.path()};
  AppLoop loop;
  ResourceStore resources;
  MediaRegistry media{folders, loop, resources};
  TaskManager tasks;
  sim::VendorSim vendor;
  sim::ServiceSim services;
  std::optional<ImageProject> project = ImageProject{"p1", "16:9", ""};
  std::optional<ApiWorkflowItem> stored;  // what the store holds
  std::optional<ApiWorkflowItem> afterReload;  // what a reload finds, when set
  std::vector<bool> lookups;  // the `reload` of every lookup
  std::optional<ImageServices> images;  // once the image host listens

};

// Each mapped system variable fills its workflow variable; an unmapped or ignored one stays
// unset (the placeholder is left as it was).
TEST_F(VideoApiRouteTest, OnlyMappedVariablesAreSet) {
  // Maps every system parameter, except that seed is set to "ignore"; the first case expects that
  // to leave {{seed}} in place.
  const std::map<std::string, std::string> everything = {
      {"prompt", "p"},           {"duration", "d"},         {"fps", "f"},
      {"frame_count", "n"},      {"project_width", "w"},    {"project_height", "h"},
      {"aspect_ratio", "ar"},    {"seed", "ignore"},        {"first_frame_image", "first"},
      {"last_frame_image", "last"}, {"first_frame_url", "firstUrl"}, {"last_frame_url", "lastUrl"}};
  stored = echoWorkflow(allVariables());

  struct Case {
    const char* name;
    std::map<std::string, std::string> map;
    std::optional<ImageProject> project;
    double duration;
    std::optional<double> fps;
    std::optional<int64_t> seed;
    bool withEnd;
    json expected;  // members of the echo; "frames" and the addresses are checked apart
    size_t uploads;
  };
  // With 4 s and no frame rate, 24 fps gives 96 frames at 16:9 (1280×720), and both frames are
  // uploaded. With 5 s at 30 fps, 1:1 gives 150 frames and only the first frame is uploaded. With
  // no project the ratio falls back to 9:16 (720×1280), and with no URL variables mapped nothing
  // is uploaded.
  const Case cases[] = {
      {"everything, no frame rate: 24", everything, ImageProject{"p1", "16:9", ""}, 4, std::nullopt, 7, true,
       {{"p", "雨夜街头"}, {"d", "4"}, {"f", "24"}, {"n", "96"}, {"w", "1280"}, {"h", "720"}, {"ar", "16:9"},
        {"seed", "{{seed}}"}, {"first", base64Encode(front)}, {"last", base64Encode(back)}},
       2},
      {"no end frame: its variables stay unset", everything, ImageProject{"p1", "1:1", ""}, 5, 30.0, std::nullopt,
       false,
       {{"d", "5"}, {"f", "30"}, {"n", "150"}, {"w", "1024"}, {"h", "1024"}, {"ar", "1:1"}, {"last", "{{last}}"},
        {"lastUrl", "{{lastUrl}}"}},
       1},
      {"no project: 9:16", {{"aspect_ratio", "ar"}, {"project_width", "w"}, {"project_height", "h"}, {"seed", "seed"}},
       std::nullopt, 5, std::nullopt, 123, true,
       {{"ar", "9:16"}, {"w", "720"}, {"h", "1280"}, {"seed", "123"}, {"p", "{{p}}"}, {"n", "{{n}}"},
        {"first", "{{first}}"}, {"firstUrl", "{{firstUrl}}"}},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    project = c.project;
    VideoRequest r = request(c.withEnd);
    r.duration = c.duration;
    r.fps = c.fps;
    r.seed = c.seed;
    // The vendor keeps uploads across cases, so each case counts only the new ones.
    const size_t uploadsBefore = vendor.uploads().size();
    const VideoClipSource source = run(videoMapping(c.map), r);
    EXPECT_EQ(source.clip.value, kEchoedClip);
    ASSERT_TRUE(source.cover);
    EXPECT_EQ(source.cover->value, kEchoedCover);

    const json sent = echoed();
    // The echo body quotes every placeholder, so numbers come back as text such as "96".
    for (const auto& [name, value] : c.expected.items()) EXPECT_EQ(sent[name], value) << name;
    const auto uploads = vendor.uploads();
    ASSERT_EQ(uploads.size(), uploadsBefore + c.uploads);
    if (c.uploads > 0) {
      // The case's first upload is the front frame, and its hosted address is what reached
      // firstUrl.
      EXPECT_EQ(uploads[uploadsBefore].filename, "first_frame.png");
      EXPECT_EQ(uploads[uploadsBefore].bytes, front);
      EXPECT_EQ(sent["firstUrl"], uploads[uploadsBefore].url);
    }
    if (c.uploads > 1) {
      EXPECT_EQ(uploads.back().filename, "last_frame.png");
      EXPECT_EQ(uploads.back().bytes, back);
      EXPECT_EQ(sent["lastUrl"], uploads.back().url);
    }
  }
}

// A workflow may declare its frame count as a formula in its `frame_count` default: it is
// worked out from the request's duration and frame rate (24 without one) when the system's
// frame count is not mapped; a formula that cannot be worked out is left to the workflow.
TEST_F(VideoApiRouteTest, AFrameCountFormulaIsWorkedOut) {
  struct Case {
    std::string formula;
    double duration;
    std::optional<double> fps;
    std::string frames;
  };
  // 5 s at the default 24 fps and 4 s at 30 fps both give 120. Braces inside a longer text are
  // dropped, so 5 × 16 + 1 = 81. An unknown name leaves the default, which the workflow then sends
  // as written, as it does "32", which has no braces.
  const Case cases[] = {
      {"{{duration*fps}}", 5, std::nullopt, "120"},
      {"{{ duration * fps }}", 4, 30.0, "120"},
      {"{{duration*fps}} + 1", 5, 16.0, "81"},
      {"{{duration*fps+foo}}", 5, std::nullopt, "{{duration*fps+foo}}"},
      {"32", 5, std::nullopt, "32"},  // no formula: the default as written
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.formula);
    stored = echoWorkflow(json::array({workflowVariable("p"), workflowVariable("frame_count", c.formula)}));
    VideoRequest r = request();
    r.duration = c.duration;
    r.fps = c.fps;
    // Only the prompt is mapped, so frame_count is unmapped and the formula path is taken.
    run(videoMapping({{"prompt", "p"}}), r);
    EXPECT_EQ(echoed()["frames"], c.frames);
  }
  EXPECT_TRUE(test::logged("[VideoGen] Calculated custom frame count: 120"));
  EXPECT_TRUE(test::logged("[VideoGen] Failed to evaluate custom frame count formula: {{duration*fps+foo}}"));

  // A mapped frame count wins over the formula.
  stored = echoWorkflow(json::array({workflowVariable("n"), workflowVariable("frame_count", "{{duration*2}}")}));
  // With frame_count mapped to n, the formula default is never evaluated and reaches the echo
  // unchanged, while n gets the count worked out from the request.
  run(videoMapping({{"frame_count", "n"}}), request());
  EXPECT_EQ(echoed()["n"], "120");
  EXPECT_EQ(echoed()["frames"], "{{duration*2}}");
}

TEST(CustomFrameCountTest, OnlyArithmeticIsWorkedOut) {
  // Every case uses duration 5 and 24 fps. (5 + 1) × 24 / 2 = 72; 5 ÷ 2 = 2.5 rounds to 3; -5 +
  // 10.5 = 5.5 rounds to 6. Forty brackets pass the nesting limit that twenty stay under, and -5
  // is refused as negative. "1e3" and "durationfps" are refused because exponents and joined names
  // are not read.
  const std::pair<std::string, std::optional<int64_t>> cases[] = {
      {"{{duration*fps}}", 120},
      {"{{(duration + 1) * fps / 2}}", 72},
      {"{{duration × fps}}", 120},
      {"{{duration ÷ 2}}", 3},  // 2.5, half up
      {"{{-duration + 10.5}}", 6},
      {"{{--duration}}", 5},
      {"{{" + std::string(20, '(') + "duration" + std::string(20, ')') + "}}", 5},
      {"{{" + std::string(40, '(') + "duration" + std::string(40, ')') + "}}", std::nullopt},
      {"{{duration*fps*foo}}", std::nullopt},
      {"{{duration/0}}", std::nullopt},
      {"{{(duration}}", std::nullopt},
      {"{{duration fps}}", std::nullopt},
      {"{{}}", std::nullopt},
      {"{{-duration}}", std::nullopt},
      {"{{1e3}}", std::nullopt},
      {"{{process.exit()}}", std::nullopt},
      {"{{durationfps}}", std::nullopt},
  };
  for (const auto& [formula, frames] : cases) EXPECT_EQ(customFrameCount(formula, 5, 24), frames) << formula;
}

// A workflow the store does not hold is looked for once more after a reload.
TEST_F(VideoApiRouteTest, AMissingWorkflowIsLookedForAgainAfterAReload) {
  // Not found in the store, the workflow is looked up once more with reload set, and the run then
  // fails before any request reaches the echo.
  EXPECT_EQ(failure(videoMapping({}), request()), "未找到 ID 为 wf-video 的 API 工作流定义");
  EXPECT_EQ(lookups, (std::vector<bool>{false, true}));
  EXPECT_TRUE(services.jobs().requests().empty());

  lookups.clear();
  // This time the reload finds the workflow, so the run succeeds after the same two lookups.
  afterReload = echoWorkflow(allVariables());
  EXPECT_EQ(run(videoMapping({}), request()).clip.value, kEchoedClip);
  EXPECT_EQ(lookups, (std::vector<bool>{false, true}));
}

TEST_F(VideoApiRouteTest, AFailedRunOrOneWithoutAClipSaysWhy) {
  // The echo answers with status 500, and the engine's error naming that status becomes the
  // message.
  stored = echoingWorkflow(services.baseUrl() + "/echo?status=500", allVariables(), echoClipOutputs());
  const std::string refused = failure(videoMapping({}), request());
  EXPECT_THAT(refused, HasSubstr("500"));

  // The output reads a path the echo lacks, so no clip is found.
  stored = echoingWorkflow(services.baseUrl() + "/echo", allVariables(),
                    json::array({{{"id", "o"}, {"name", "video_url"}, {"path", "json.missing"}}}));
  EXPECT_EQ(failure(videoMapping({}), request()),
            "API 工作流已完成，但在映射响应中未找到 'video' 或 'video_url'。请在 API 设计器的输出节点中配置正确的变量名。");

  // The output "video" serves when "video_url" is absent, and a cover is optional.
  stored = echoingWorkflow(services.baseUrl() + "/echo", allVariables(),
                    json::array({{{"id", "o"}, {"name", "video"}, {"path", "json.clip"}}}));
  const VideoClipSource source = run(videoMapping({}), request());
  EXPECT_EQ(source.clip.value, kEchoedClip);
  EXPECT_FALSE(source.cover);

  // A frame the image host refuses fails the job before the workflow runs.
  stored = echoWorkflow(allVariables());
  const size_t sent = services.jobs().requests().size();
  // With the image host refusing uploads, each mapped URL variable fails with its own message and
  // the echo receives no request.
  vendor.updateOptions([](sim::VendorSimOptions& o) { o.uploadFail = sim::UploadFailure::status500; });
  EXPECT_EQ(failure(videoMapping({{"first_frame_url", "firstUrl"}}), request()), "Failed to upload first frame image");
  EXPECT_EQ(failure(videoMapping({{"last_frame_url", "lastUrl"}}), request(true)), "Failed to upload last frame image");
  EXPECT_EQ(services.jobs().requests().size(), sent);
}

// Cancelling stops a workflow that polls its job.
TEST_F(VideoApiRouteTest, CancelStopsTheRun) {
  // The job never reaches a final status, so the run can only end through cancellation.
  services.jobs().setOptions({.finalStatus = "never"});
  stored = echoingWorkflow(services.baseUrl() + "/jobs", allVariables(), echoClipOutputs(),
                    {{"enabled", true},
                     {"url", services.baseUrl() + "/jobs/{{response.id}}"},
                     {"method", "GET"},
                     {"successCondition", "response.data.status === 'succeeded'"},
                     {"failureCondition", "response.data.status === 'failed'"},
                     {"interval", 20},
                     {"timeout", 600000},
                     {"resultPath", "output"}});
  CancelSource cancel;
  // Cancels from another thread after at least two polls, so the run is stopped while it is
  // polling.
  std::thread canceller([&] {
    while (services.jobs().polls() < 2) std::this_thread::sleep_for(5ms);
    cancel.cancel();
  });
  EXPECT_THROW(run(videoMapping({}), request(), cancel.token()), CancelledError);
  canceller.join();
}

}  // namespace
}  // namespace tavrin

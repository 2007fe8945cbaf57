// The choices made before a clip is asked for: the route, the graph a workflow is sent as when
// it cannot be used, and how the server's failures read.
#include "core/pipeline/video_dispatch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/comfyui/builtin_workflows.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;

// Only id and provider matter to chooseVideoRoute; the name just repeats the id.
ApiConfig endpoint(const std::string& id, const std::string& provider) {
  ApiConfig c;
  c.id = id;
  c.name = id;
  c.provider = provider;
  return c;
}

TEST(VideoRouteTest, TheRouteFollowsTheMappingThenTheEndpoint) {
  ApiMapping mapped;
  mapped.functionId = "video_generation";
  mapped.apiId = "wf1";
  mapped.enabled = true;
  ApiMapping disabled = mapped;
  disabled.enabled = false;
  const std::vector<ApiConfig> all = {endpoint("chat", "openai"), endpoint("relay", "yunwu"), endpoint("gpu", "comfyui"),
                                      endpoint("gpu2", "comfyui")};
  struct Case {
    const char* name;
    std::vector<ApiConfig> configs;
    std::optional<std::string> setting;
    std::optional<ApiMapping> mapping;
    std::optional<std::string> configId;
    std::string expected;  // "api", an endpoint id, or the error's text
  };
  // The columns are name, endpoints, the setup's videoConfigId, the video_generation mapping, the
  // call's configId and the expected result. In "the call's endpoint" the setting is gpu and the
  // call asks for gpu2, so gpu2 wins because a non-empty call id comes first.
  const Case cases[] = {
      {"mapped workflow wins", all, "relay", mapped, "gpu", "api"},
      {"mapped workflow needs no endpoint", {}, std::nullopt, mapped, std::nullopt, "api"},
      {"mapped workflow over a deleted choice", {}, "deleted", mapped, "deleted", "api"},
      {"disabled mapping", all, std::nullopt, disabled, "relay", "relay"},
      {"the call's endpoint", all, "gpu", std::nullopt, "gpu2", "gpu2"},
      {"the setting's endpoint", all, "relay", std::nullopt, std::nullopt, "relay"},
      {"no choice: the first ComfyUI", all, std::nullopt, std::nullopt, std::nullopt, "gpu"},
      {"empty choice: the first ComfyUI", all, "", std::nullopt, "", "gpu"},
      {"a deleted endpoint", all, "deleted", std::nullopt, std::nullopt, "视频生成接口不存在或已被删除"},
      {"nothing to use", {endpoint("chat", "openai")}, std::nullopt, std::nullopt, std::nullopt,
       "请在设置中配置并指定\"视频生成接口\""},
      {"a language model", all, "chat", std::nullopt, std::nullopt, "Unsupported video provider: openai"},
  };
  // Each row starts from a fresh setup, so no mapping or setting leaks between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoSetup setup;
    setup.apiConfigs = c.configs;
    setup.videoConfigId = c.setting;
    if (c.mapping) setup.mappings["video_generation"] = *c.mapping;
    // An error case that returns a route fails the endpoint id check, and a route case that throws
    // is judged by the substring check, so every row is tested either way.
    try {
      const VideoRoute route = chooseVideoRoute(setup, c.configId);
      if (c.expected == "api") {
        EXPECT_EQ(route.kind, VideoRoute::Kind::apiWorkflow);
        EXPECT_EQ(route.mapping.apiId, "wf1");
      } else {
        EXPECT_EQ(route.endpoint.id, c.expected);
        // Every endpoint expected here other than relay is a ComfyUI one.
        EXPECT_EQ(route.kind, c.expected == "relay" ? VideoRoute::Kind::relay : VideoRoute::Kind::comfyui);
      }
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.expected));
    }
  }
}

TEST(VideoRouteTest, AGraphThatCannotBeFilledSaysWhy) {
  MappedWorkflow noLoader = findVideoWorkflow(kLtxFirstFrameId, {});
  // Node 106 is taken out of a copy of the built-in LTX graph so that the loader check fails.
  noLoader.workflow.erase("106");
  VideoRequest withFrame;
  withFrame.frontPng = "png";
  struct Case {
    const char* name;
    std::function<json()> build;
    std::string message;
  };
  const Case cases[] = {
      {"unknown workflow", [] { return buildVideoGraph(findVideoWorkflow("nope", {}), {}, 1); }, "Workflow nope not found"},
      {"built-in graph without a frame",
       [] { return buildVideoGraph(findVideoWorkflow(kWanFirstLastFrameId, {}), {}, 1); },
       "ComfyUI Video generation requires a front image."},
      {"LTX graph without its loader", [&] { return buildVideoGraph(noLoader, withFrame, 1); },
       "Workflow incompatible: missing 'easy loadImageBase64' (Node 106)"},
      {"Wan graph without an end frame",
       [&] { return buildVideoGraph(findVideoWorkflow(kWanFirstLastFrameId, {}), withFrame, 1); },
       "Wan 2.2 (首尾帧) 需要尾帧：请先为分镜生成或设置尾帧画面，或换用只需首帧的视频工作流"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.build();
      // Reached only when the graph was built although the case expects an Error with exactly its
      // message.
      ADD_FAILURE() << "built";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The request's own seed and frame count win; the stored graph never changes.
  VideoRequest request = withFrame;
  request.seed = 7;
  request.frameCount = 40;
  const MappedWorkflow ltx = findVideoWorkflow("", {});
  // The seed argument 1 is passed, but the request's seed 7 must be used. The frameCount of 40 is
  // expected in node 92:62 as 41.
  const json graph = buildVideoGraph(ltx, request, 1);
  EXPECT_EQ(graph["92:67"]["inputs"]["noise_seed"], 7);
  EXPECT_EQ(graph["92:62"]["inputs"]["value"], 41);
  // Comparing with a fresh lookup shows that buildVideoGraph wrote into a copy and left the stored
  // workflow unchanged.
  EXPECT_EQ(ltx.workflow, findVideoWorkflow("", {}).workflow);
  EXPECT_LT(randomVideoSeed(), 100000000000000);
}

TEST(VideoRouteTest, ServerFailuresReadAsOneLine) {
  const std::string longText(300, 'x');
  // Each row pairs an error as the server may send it with the single line expected. A string
  // passes through whole, even at 300 characters. An execution_error event in a list reads "type:
  // message", with "Error" and "Unknown error" standing in for missing fields. A bare reason is
  // used as is, and any other object is dumped compactly. A long array's dump is cut to its first
  // 200 characters, followed by "...".
  const std::pair<json, std::string> cases[] = {
      {"plain text", "plain text"},
      {json::parse(R"([["execution_start", {}],
                       ["execution_error", {"exception_type": "RuntimeError", "exception_message": "boom"}]])"),
       "RuntimeError: boom"},
      {json::parse(R"([["execution_error", {}]])"), "Error: Unknown error"},
      {json::parse(R"({"exception_message": "bad"})"), "Error: bad"},
      {json::parse(R"({"reason": "queue full"})"), "queue full"},
      {json::parse(R"({"other": 1})"), R"({"other":1})"},
      {json(longText), longText},
      {json::array({longText}), "[\"" + longText.substr(0, 198) + "..."},
  };
  for (const auto& [error, expected] : cases) EXPECT_EQ(formatComfyUiError(error), expected) << error.dump();
  EXPECT_EQ(videoSizeOf("21:9"), (VideoSize{1536, 640}));
  // An aspect ratio outside the known list falls back to 1280×720.
  EXPECT_EQ(videoSizeOf("5:4"), (VideoSize{1280, 720}));
}

}  // namespace
}  // namespace tavrin

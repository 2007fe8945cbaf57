/*
 * Checks the graphs the builtin workflow builders produce, and the video workflow list. Each graph
 * is compared whole against a golden JSON file, or probed input by input for the defaults the
 * builders fill in. The tests also check that random seeds stay inside each workflow's bound, that
 * every build returns an independent graph, that building writes the expected log lines in call
 * order, and that the stored video graphs match the defaults goldens once a run's start frame and
 * prompt are written in.
 */
#include "core/comfyui/builtin_workflows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/base/log.h"
#include "core/testsupport/golden.h"

namespace tavrin {
namespace {

// Parses with exceptions off, so unreadable JSON comes back as nlohmann's discarded value and the
// test fails on the comparison instead of throwing.
json readGolden(const std::string& name) {
  return json::parse(test::readTestdata("core/comfyui", name), nullptr, /*allow_exceptions=*/false);
}

// The expected graphs are written out node by node with the values of one run, so a missing,
// extra or misplaced input shows up in the diff.
TEST(BuiltinWorkflows, GraphsMatchTheirGoldenFiles) {
  // One golden file paired with the call that builds the graph it must equal.
  struct Case {
    const char* golden;
    std::function<json()> build;
  };
  // Each builder appears with explicit values and, where a defaults golden exists, with only its
  // required input, so both the copied and the filled-in paths are pinned.
  const std::vector<Case> cases = {
      {"text_to_image.json",
       [] {
         return buildTextToImageGraph({.text = "a lighthouse at dusk, pixel art", .seed = 123456789,
                                       .steps = 8, .denoise = 0.85, .width = 1024, .height = 576});
       }},
      {"image_to_image.json",
       [] {
         return buildImageToImageGraph({.text = "把背景换成雪山",
                                        .referenceFilename = "ref_1700000000000_42.png",
                                        .seed = 2024, .steps = 12, .denoise = 0.7});
       }},
      {"standard_qwen.json",
       [] {
         return buildStandardQwenGraph({.text = "角色站在门口", .negativePrompt = "blurry, lowres",
                                        .sceneFilename = "scene_1700000000000_1.png",
                                        .characterFilename = "char_layer_1700000000000_2.png",
                                        .seed = 77, .steps = 6, .cfg = 2.5, .denoise = 0.9});
       }},
      {"standard_qwen_defaults.json", [] { return buildStandardQwenGraph({.seed = 5}); }},
      {"angle.json",
       [] {
         // The qwen and storyboard angle modes are both checked against angle.json, so for these
         // explicit values the two modes must build the same graph.
         return buildAngleGraph(AngleWorkflow::qwen,
                                {.imageBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAE=",
                                 .prompt = "<sks> front view eye-level shot medium shot",
                                 .seed = 5150, .steps = 30, .denoise = 0.8});
       }},
      {"angle.json",
       [] {
         return buildAngleGraph(AngleWorkflow::storyboard,
                                {.imageBase64 = "iVBORw0KGgoAAAANSUhEUgAAAAE=",
                                 .prompt = "<sks> front view eye-level shot medium shot",
                                 .seed = 5150, .steps = 30, .denoise = 0.8});
       }},
      {"ltx2_first_frame.json",
       [] {
         return buildLtxFirstFrameGraph({.startFrameBase64 = "c3RhcnQgZnJhbWU=",
                                         .prompt = "The woman opens the door and steps into the rain.",
                                         .negativePrompt = "static, watermark", .seed = 31337,
                                         .width = 720, .height = 1280, .frameCount = 97});
       }},
      {"ltx2_first_frame_defaults.json",
       [] { return buildLtxFirstFrameGraph({.startFrameBase64 = "c3RhcnQgZnJhbWU="}); }},
      {"wan2_2_i2v.json",
       [] {
         return buildWanFirstLastFrameGraph({.startFrameBase64 = "Zmlyc3Q=", .endFrameBase64 = "bGFzdA==",
                                             .prompt = "男人推门走进房间", .negativePrompt = "模糊，静止",
                                             .seed = 8675309, .frameCount = 49});
       }},
      {"wan2_2_i2v_defaults.json",
       [] { return buildWanFirstLastFrameGraph({.startFrameBase64 = "Zmlyc3Q="}); }},
      {"speech.json",
       [] {
         return buildSpeechGraph({.referenceAudioFilename = "voice_1700000000000.wav",
                                  .text = "你终于来了。",
                                  .emotionWeights = {{"happy", 0.25}, {"sad", 0.6}},
                                  .seed = 42});
       }},
      {"memory_release.json", [] { return buildMemoryReleaseGraph(); }},
  };
  // SCOPED_TRACE names the golden file in any failure, since several cases build graphs of the
  // same kind.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.golden);
    const json expected = readGolden(c.golden);
    const json actual = c.build();
    // json::diff gives the JSON Patch from expected to actual, dumped with indent 1, so a failure
    // lists only the changed paths.
    EXPECT_EQ(actual, expected) << "differences: " << json::diff(expected, actual).dump(1);
  }
}

// Probes single inputs instead of whole graphs. The builders treat a zero step count differently:
// text-to-image and angle keep 0, image-to-image replaces it with 20, and the standard graph
// replaces it with 4.
TEST(BuiltinWorkflows, DefaultsOfTheFilledInputs) {
  struct Case {
    const char* what;
    json graph;
    const char* node;
    const char* input;
    json expected;
  };
  // Each case gives a label, an already built graph, a node id, an input name and the value that
  // input must hold.
  const std::vector<Case> cases = {
      {"portrait by default", buildTextToImageGraph({}), "41", "width", 720},
      {"portrait by default", buildTextToImageGraph({}), "41", "height", 1280},
      {"text-to-image steps", buildTextToImageGraph({}), "44", "steps", 9},
      {"text-to-image keeps 0 steps", buildTextToImageGraph({.steps = 0}), "44", "steps", 0},
      {"text-to-image keeps a negative seed", buildTextToImageGraph({.seed = -1}), "44", "seed", -1},
      {"text-to-image denoise", buildTextToImageGraph({}), "44", "denoise", 1},
      {"image-to-image steps", buildImageToImageGraph({}), "89:65", "steps", 20},
      {"image-to-image 0 steps", buildImageToImageGraph({.steps = 0}), "89:65", "steps", 20},
      {"standard 0 steps", buildStandardQwenGraph({.steps = 0}), "433:3", "steps", 4},
      {"angle steps", buildAngleGraph(AngleWorkflow::qwen, {}), "89:65", "steps", 40},
      {"angle keeps 0 steps", buildAngleGraph(AngleWorkflow::qwen, {.steps = 0}), "89:65", "steps", 0},
      {"angle denoise", buildAngleGraph(AngleWorkflow::storyboard, {}), "89:65", "denoise", 1},
      {"storyboard angle seed", buildAngleGraph(AngleWorkflow::storyboard, {}), "89:65", "seed",
       1234567890},
      {"wan without an end frame", buildWanFirstLastFrameGraph({}), "87", "base64_data", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // at() throws on a missing node or input, so a renamed node fails the case with an exception,
    // not with a value mismatch.
    EXPECT_EQ(c.graph.at(c.node).at("inputs").at(c.input), c.expected);
  }
}

// Seeds left out, or given as negative for image-to-image, are drawn at random. Each case builds
// twice and checks that both draws are integers in [0, bound) and that they differ.
TEST(BuiltinWorkflows, RandomSeedsStayBelowTheirBounds) {
  struct Case {
    const char* what;
    std::function<json()> build;
    const char* node;
    const char* input;
    int64_t bound;
  };
  const std::vector<Case> cases = {
      {"text-to-image", [] { return buildTextToImageGraph({}); }, "44", "seed", 100'000'000'000'000},
      {"image-to-image, negative seed", [] { return buildImageToImageGraph({.seed = -1}); }, "89:65",
       "seed", 100'000'000'000'000},
      {"standard", [] { return buildStandardQwenGraph({}); }, "433:3", "seed", 100'000'000'000'000},
      {"qwen angle", [] { return buildAngleGraph(AngleWorkflow::qwen, {}); }, "89:65", "seed",
       1'000'000'000'000'000},
      {"speech", [] { return buildSpeechGraph({}); }, "27", "seed", 1'000'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const json first = c.build().at(c.node).at("inputs").at(c.input);
    const json second = c.build().at(c.node).at("inputs").at(c.input);
    // ASSERT returns from the whole test body, so a non-integer seed stops the remaining cases
    // instead of calling get<int64_t> on it.
    ASSERT_TRUE(first.is_number_integer());
    EXPECT_GE(first.get<int64_t>(), 0);
    EXPECT_LT(first.get<int64_t>(), c.bound);
    // Two draws from at least 10^9 values: equal only by a one-in-a-billion chance.
    EXPECT_NE(first, second);
  }
}

// Edits to one returned graph (a changed cfg, an erased node) must not show up in a later build
// with the same seed, and a later build without text gets the empty prompt again.
TEST(BuiltinWorkflows, EveryBuildIsANewGraph) {
  json first = buildTextToImageGraph({.text = "first", .seed = 1});
  first["44"]["inputs"]["cfg"] = 7;
  first.erase("9");
  const json second = buildTextToImageGraph({.seed = 1});
  EXPECT_EQ(second.at("45").at("inputs").at("text"), "");
  EXPECT_EQ(second.at("44").at("inputs").at("cfg"), 1);
  EXPECT_TRUE(second.contains("9"));

  // The angle graph is derived from the image-to-image graph without touching it.
  buildAngleGraph(AngleWorkflow::qwen, {.prompt = "p"});
  // After an angle build, the plain image-to-image graph must still have node 50, lack node
  // 89:110, and keep 89:67's model link at ["89:74", 0].
  const json plain = buildImageToImageGraph({.seed = 1});
  EXPECT_TRUE(plain.contains("50"));
  EXPECT_FALSE(plain.contains("89:110"));
  EXPECT_EQ(plain.at("89:67").at("inputs").at("model"), json::array({"89:74", 0}));
}

TEST(BuiltinWorkflows, BuildingLogsTheValues) {
  // Clears the recent log first, so the comparison sees only the three lines these builds write,
  // in call order.
  log::clearRecent();
  buildAngleGraph(AngleWorkflow::storyboard, {.prompt = "<sks> left side view", .horizontal = 90,
                                              .vertical = -30, .zoom = 1.5});
  buildAngleGraph(AngleWorkflow::qwen, {.prompt = "<sks> back view"});
  buildImageToImageGraph({.text = "t", .referenceFilename = "r.png", .seed = 3, .steps = 5});
  std::vector<std::string> lines;
  for (const auto& l : log::recent()) lines.push_back(l.text);
  // The image-to-image line shows its parameters with keys in sorted order and includes the
  // filled-in default denoise of 1, which the call did not pass.
  const std::vector<std::string> expected = {
      "[StoryboardAngleWorkflow] Generated Prompt: \"<sks> left side view\" (H=90, V=-30, Z=1.5)",
      "[QwenAngleWorkflow] Generated Prompt: \"<sks> back view\" (H=0, V=0, Z=1)",
      "[DefaultImageToImage] Generating workflow with params: "
      "{\"denoise\":1,\"referenceFilename\":\"r.png\",\"seed\":3,\"steps\":5,\"text\":\"t\"}",
  };
  EXPECT_EQ(lines, expected);
}

// Exactly two builtin video workflows, in this order and with these fps and formula values. An
// image workflow id is not found in the video list.
TEST(BuiltinWorkflows, BuiltinVideoList) {
  const auto list = builtinVideoWorkflows();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, "ltx2_first_frame");
  EXPECT_EQ(list[0].name, "LTX 2.0 (首帧)");
  EXPECT_EQ(list[0].fps, 25);
  EXPECT_EQ(list[0].formula, "ltx");
  EXPECT_EQ(list[1].id, "wan2_2_i2v");
  EXPECT_EQ(list[1].name, "Wan 2.2 (首尾帧)");
  EXPECT_EQ(list[1].fps, 16);
  EXPECT_EQ(list[1].formula, "wan");
  EXPECT_FALSE(findBuiltinVideoWorkflow("standard-qwen-2509").has_value());

  // The listed graphs hold the stored values: with a run's start frame and prompt written in,
  // they are the graphs a run without further values gets.
  json ltx = findBuiltinVideoWorkflow("ltx2_first_frame")->workflow;
  // LTX keeps its start frame in node 106 and its prompt in node 92:3. Wan uses nodes 86 and 75
  // for the same two values.
  ltx["106"]["inputs"]["base64_data"] = "c3RhcnQgZnJhbWU=";
  ltx["92:3"]["inputs"]["text"] = "";
  EXPECT_EQ(ltx, readGolden("ltx2_first_frame_defaults.json"));
  json wan = findBuiltinVideoWorkflow("wan2_2_i2v")->workflow;
  wan["86"]["inputs"]["base64_data"] = "Zmlyc3Q=";
  wan["75"]["inputs"]["text"] = "";
  EXPECT_EQ(wan, readGolden("wan2_2_i2v_defaults.json"));
}

}  // namespace
}  // namespace tavrin

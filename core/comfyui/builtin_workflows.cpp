/*
 * Builds the graph for one ComfyUI run by copying a stored graph and overwriting chosen node
 * inputs, reached by node id. Each call returns its own json, so the stored graphs stay as they
 * are. When no seed is given, one is drawn from a per-thread generator, and each builder has its
 * own upper bound. The angle builder reshapes the image-to-image graph: it swaps the file loader
 * for a base64 loader, inserts a second LoRA and rewires the links. The video list pairs two
 * stored graphs with an fps and formula and is searched by id.
 */
#include "core/comfyui/builtin_workflows.h"

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "core/base/log.h"
#include "core/comfyui/builtin_workflow_documents.h"

namespace tavrin {

namespace {

// Exclusive upper bounds for randomBelow, so an image seed falls between 0 and 10^14 − 1.
constexpr int64_t kImageSeedBound = 100'000'000'000'000;      // 10^14
constexpr int64_t kAngleSeedBound = 1'000'000'000'000'000;    // 10^15
constexpr int64_t kSpeechSeedBound = 1'000'000'000;           // 10^9
// Fixed seed for storyboard angle runs without a seed, so such runs repeat with the same seed.
constexpr int64_t kStoryboardAngleSeed = 1234567890;

int64_t randomBelow(int64_t bound) {
  // thread_local gives each thread its own generator, seeded once on first use, so no locking is
  // needed; bound must be at least 1 for the distribution range to be valid.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, bound - 1)(gen);
}

// Whole numbers go out as integers, as ComfyUI's own exports write them.
json number(double v) {
  // The limit is 2^53, below which a whole double converts to int64 exactly: 45.0 becomes 45,
  // while 1.5, NaN and infinity stay doubles.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 9007199254740992.0)
    return static_cast<int64_t>(v);
  return v;
}

// "45" for 45.0, "1.5" for 1.5: numbers in log lines read as the user typed them.
std::string typedNumber(double v) { return number(v).dump(); }

// at() throws if the node or its "inputs" key is missing, instead of creating an empty entry the
// way operator[] would.
json& inputsOf(json& graph, const char* node) { return graph.at(node).at("inputs"); }

}  // namespace

json buildTextToImageGraph(const TextToImageParams& p) {
  json g = storedGraph(StoredGraph::textToImage);
  json& latent = inputsOf(g, "41");
  latent["width"] = p.width.value_or(720);
  latent["height"] = p.height.value_or(1280);
  json& sampler = inputsOf(g, "44");
  // A given seed is written unchanged, even if it is negative; only image-to-image replaces
  // negative seeds.
  sampler["seed"] = p.seed ? *p.seed : randomBelow(kImageSeedBound);
  sampler["steps"] = p.steps.value_or(9);
  sampler["denoise"] = number(p.denoise.value_or(1));
  inputsOf(g, "45")["text"] = p.text;
  return g;
}

json buildImageToImageGraph(const ImageToImageParams& p) {
  // Example: seed −1 and steps 0 become a random seed and 20 steps; the log line shows these
  // effective values.
  const int64_t seed = p.seed && *p.seed >= 0 ? *p.seed : randomBelow(kImageSeedBound);
  const int64_t steps = p.steps && *p.steps != 0 ? *p.steps : 20;
  const double denoise = p.denoise.value_or(1);
  log::info("[DefaultImageToImage] Generating workflow with params: " +
            json{{"text", p.text},
                 {"seed", seed},
                 {"steps", steps},
                 {"denoise", number(denoise)},
                 {"referenceFilename", p.referenceFilename}}
                .dump());
  json g = storedGraph(StoredGraph::imageToImage);
  inputsOf(g, "50")["image"] = p.referenceFilename;
  inputsOf(g, "435")["value"] = p.text;
  json& sampler = inputsOf(g, "89:65");
  sampler["seed"] = seed;
  sampler["steps"] = steps;
  sampler["denoise"] = number(denoise);
  return g;
}

json buildStandardQwenGraph(const StandardQwenParams& p) {
  json g = storedGraph(StoredGraph::standardQwen);
  // Empty names fall back to placeholder files, so both load nodes still name an image.
  inputsOf(g, "78")["image"] = p.sceneFilename.empty() ? "scene_placeholder.png" : p.sceneFilename;
  inputsOf(g, "436")["image"] =
      p.characterFilename.empty() ? "character_placeholder.png" : p.characterFilename;
  inputsOf(g, "435")["value"] = p.text;
  inputsOf(g, "433:110")["prompt"] = p.negativePrompt;
  json& sampler = inputsOf(g, "433:3");
  sampler["seed"] = p.seed ? *p.seed : randomBelow(kImageSeedBound);
  sampler["steps"] = p.steps && *p.steps != 0 ? *p.steps : 4;
  sampler["cfg"] = number(p.cfg.value_or(1));
  sampler["denoise"] = number(p.denoise.value_or(1));
  return g;
}

json buildAngleGraph(AngleWorkflow which, const AngleParams& p) {
  const char* tag = which == AngleWorkflow::qwen ? "QwenAngleWorkflow" : "StoryboardAngleWorkflow";
  log::info(fmt::format("[{}] Generated Prompt: \"{}\" (H={}, V={}, Z={})", tag, p.prompt,
                        typedNumber(p.horizontal), typedNumber(p.vertical),
                        typedNumber(p.zoom.value_or(1))));

  // The image-to-image graph, fed by a base64 picture instead of an uploaded file, with the
  // angle LoRA between the Lightning LoRA and the sampling shift.
  json g = storedGraph(StoredGraph::imageToImage);
  // Removes the uploaded-file loader and the text value node; "41" then becomes the base64 loader.
  g.erase("50");
  g.erase("435");
  g["41"] = {{"class_type", "easy loadImageBase64"},
             {"inputs",
              {{"base64_data", p.imageBase64}, {"image_output", "Hide"}, {"save_prefix", "ComfyUI"}}},
             {"_meta", {{"title", "加载图像（Base64）"}}}};
  // Links are [source node id, output index]; "89:88" now reads output 0 of the base64 loader.
  inputsOf(g, "89:88")["image"] = json::array({"41", 0});
  inputsOf(g, "89:68")["prompt"] = p.prompt;
  // The new LoRA takes its model from "89:74", and the next line makes "89:67" read from it,
  // giving the chain 89:74 → 89:110 → 89:67.
  g["89:110"] = {{"class_type", "LoraLoaderModelOnly"},
                 {"inputs",
                  {{"lora_name", "qwen-image-edit-2511-multiple-angles-lora.safetensors"},
                   {"strength_model", 1},
                   {"model", json::array({"89:74", 0})}}},
                 {"_meta", {{"title", "LoRA加载器（仅模型 - Angle Control）"}}}};
  inputsOf(g, "89:67")["model"] = json::array({"89:110", 0});
  // operator[] here only renames titles; it would create the node if it were missing.
  g["89:74"]["_meta"]["title"] = "LoRA加载器（仅模型 - Lightning）";
  g["89:69"]["_meta"]["title"] = "TextEncodeQwenImageEditPlus";

  json& sampler = inputsOf(g, "89:65");
  // A caller's seed is always kept; otherwise qwen draws below 10^15 and storyboard uses the fixed
  // seed.
  if (p.seed)
    sampler["seed"] = *p.seed;
  else
    sampler["seed"] =
        which == AngleWorkflow::qwen ? randomBelow(kAngleSeedBound) : kStoryboardAngleSeed;
  sampler["steps"] = p.steps.value_or(40);
  sampler["denoise"] = number(p.denoise.value_or(1));
  return g;
}

json buildLtxFirstFrameGraph(const LtxFirstFrameParams& p) {
  json g = storedGraph(StoredGraph::ltxFirstFrame);
  json& resize = inputsOf(g, "102");
  resize["resize_type.width"] = p.width.value_or(1280);
  resize["resize_type.height"] = p.height.value_or(720);
  inputsOf(g, "106")["base64_data"] = p.startFrameBase64;
  inputsOf(g, "92:3")["text"] = p.prompt;
  // An empty negative prompt leaves the stored negative text in place.
  if (!p.negativePrompt.empty()) inputsOf(g, "92:4")["text"] = p.negativePrompt;
  // Both noise nodes get the same seed; without one, both keep their stored seeds.
  if (p.seed) {
    inputsOf(g, "92:67")["noise_seed"] = *p.seed;
    inputsOf(g, "92:11")["noise_seed"] = *p.seed;
  }
  if (p.frameCount) inputsOf(g, "92:62")["value"] = *p.frameCount;
  return g;
}

json buildWanFirstLastFrameGraph(const WanFirstLastFrameParams& p) {
  json g = storedGraph(StoredGraph::wanFirstLastFrame);
  inputsOf(g, "86")["base64_data"] = p.startFrameBase64;
  inputsOf(g, "87")["base64_data"] = p.endFrameBase64;
  inputsOf(g, "75")["text"] = p.prompt;
  if (!p.negativePrompt.empty()) inputsOf(g, "3")["text"] = p.negativePrompt;
  if (p.seed) {
    inputsOf(g, "79")["noise_seed"] = *p.seed;
    inputsOf(g, "80")["noise_seed"] = *p.seed;
  }
  // This node's count input is named "Number", not "value" as in the LTX graph.
  if (p.frameCount) inputsOf(g, "73")["Number"] = *p.frameCount;
  return g;
}

json buildSpeechGraph(const SpeechParams& p) {
  json g = storedGraph(StoredGraph::speech);
  inputsOf(g, "29")["audio"] = p.referenceAudioFilename;
  json& emotions = inputsOf(g, "47");
  // Each pair sets or adds one input by name; for a repeated name the later weight wins.
  for (const auto& [name, weight] : p.emotionWeights) emotions[name] = number(weight);
  json& generate = inputsOf(g, "27");
  generate["text"] = p.text;
  generate["seed"] = p.seed ? *p.seed : randomBelow(kSpeechSeedBound);
  return g;
}

json buildMemoryReleaseGraph() { return storedGraph(StoredGraph::memoryRelease); }

// Every call copies both stored graphs.
std::vector<BuiltinVideoWorkflow> builtinVideoWorkflows() {
  return {
      {kLtxFirstFrameId, "LTX 2.0 (首帧)", storedGraph(StoredGraph::ltxFirstFrame), 25, "ltx"},
      {kWanFirstLastFrameId, "Wan 2.2 (首尾帧)", storedGraph(StoredGraph::wanFirstLastFrame), 16, "wan"},
  };
}

std::optional<BuiltinVideoWorkflow> findBuiltinVideoWorkflow(const std::string& id) {
  // Returns the first match from a temporary list, so moving it out costs nothing; an unknown id
  // gives nullopt.
  for (auto& w : builtinVideoWorkflows())
    if (w.id == id) return std::move(w);
  return std::nullopt;
}

}  // namespace tavrin

#pragma once
// The ComfyUI graphs that work without any installed workflow. Each builder returns a new graph
// (API format: node id → {class_type, inputs, _meta.title}) filled with the values of one run;
// the shipped graphs themselves never change. Optional members left empty take the graph's
// default.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

inline constexpr const char* kDefaultTextToImageId = "default-text-to-image";
inline constexpr const char* kDefaultImageToImageId = "default-image-to-image";
inline constexpr const char* kStandardQwenId = "standard-qwen-2509";
inline constexpr const char* kStandardQwenName = "标准工作流";
inline constexpr const char* kStandardQwenDescription = "内置标准工作流 (Qwen Image Edit)";
inline constexpr const char* kLtxFirstFrameId = "ltx2_first_frame";
inline constexpr const char* kWanFirstLastFrameId = "wan2_2_i2v";

// Output nodes (the angle graphs save through "9" as well; the memory graph saves nothing).
inline constexpr const char* kDefaultImageOutputNode = "9";
inline constexpr const char* kStandardQwenOutputNode = "60";
inline constexpr const char* kLtxOutputNode = "75";
inline constexpr const char* kWanOutputNode = "74";
inline constexpr const char* kSpeechOutputNode = "100";

struct TextToImageParams {
  std::string text;
  std::optional<int64_t> seed;    // absent: random below 10^14; a negative seed is kept
  std::optional<int64_t> steps;   // absent: 9 (0 is kept)
  std::optional<double> denoise;  // absent: 1
  std::optional<int64_t> width;   // absent: 720
  std::optional<int64_t> height;  // absent: 1280
};
// "default-text-to-image"; output node "9".
json buildTextToImageGraph(const TextToImageParams& p);

struct ImageToImageParams {
  std::string text;
  std::string referenceFilename;  // the name under which the server stored the picture
  std::optional<int64_t> seed;    // absent or negative: random below 10^14
  std::optional<int64_t> steps;   // absent or 0: 20
  std::optional<double> denoise;  // absent: 1
};
// "default-image-to-image"; output node "9". The picture's own size decides the output size.
json buildImageToImageGraph(const ImageToImageParams& p);

struct StandardQwenParams {
  std::string text;               // the user prompt (node "435")
  std::string negativePrompt;     // node "433:110"
  std::string sceneFilename;      // empty: "scene_placeholder.png"
  std::string characterFilename;  // empty: "character_placeholder.png"
  std::optional<int64_t> seed;    // absent: random below 10^14
  std::optional<int64_t> steps;   // absent or 0: 4
  std::optional<double> cfg;      // absent: 1
  std::optional<double> denoise;  // absent: 1
};
// "standard-qwen-2509": the character layer (image 2) placed into the scene (image 1); output "60".
json buildStandardQwenGraph(const StandardQwenParams& p);

enum class AngleWorkflow {
  qwen,        // QwenAngleWorkflow: absent seed → random below 10^15
  storyboard,  // StoryboardAngleWorkflow: absent seed → 1234567890
};

struct AngleParams {
  std::string imageBase64;  // the picture to re-render
  std::string prompt;       // the angle prompt, written as it is
  // Only for the log line; the prompt already says them.
  double horizontal = 0;
  double vertical = 0;
  std::optional<double> zoom;     // absent: 1
  std::optional<int64_t> seed;
  std::optional<int64_t> steps;   // absent: 40 (0 is kept)
  std::optional<double> denoise;  // absent: 1
};
// The image-to-image graph with the angle LoRA, fed by a base64 picture; output node "9".
json buildAngleGraph(AngleWorkflow which, const AngleParams& p);

struct LtxFirstFrameParams {
  std::string startFrameBase64;
  std::string prompt;
  std::string negativePrompt;        // empty: the graph's default negative text
  std::optional<int64_t> seed;       // absent: the stored seeds (0 and 10)
  std::optional<int64_t> width;      // absent: 1280
  std::optional<int64_t> height;     // absent: 720
  std::optional<int64_t> frameCount; // absent: 121
};
// "ltx2_first_frame": video with sound from a start frame; output node "75".
json buildLtxFirstFrameGraph(const LtxFirstFrameParams& p);

struct WanFirstLastFrameParams {
  std::string startFrameBase64;
  std::string endFrameBase64;        // empty when there is no end frame
  std::string prompt;
  std::string negativePrompt;        // empty: the graph's default negative text
  std::optional<int64_t> seed;       // absent: the stored seeds of both samplers
  std::optional<int64_t> frameCount; // absent: 81
};
// "wan2_2_i2v": video between a start and an end frame; saved by node "74".
json buildWanFirstLastFrameGraph(const WanFirstLastFrameParams& p);

struct SpeechParams {
  std::string referenceAudioFilename;  // the uploaded reference voice
  std::string text;                    // the line to speak
  // One input of node "47" per weight, by input name.
  std::vector<std::pair<std::string, double>> emotionWeights;
  std::optional<int64_t> seed;         // absent: random below 10^9
};
// The default voice graph; output node "100".
json buildSpeechGraph(const SpeechParams& p);

// Two nodes whose only effect is that the server frees its GPU memory.
json buildMemoryReleaseGraph();

// A built-in video workflow as the plugin store lists it: no mode and no mappings.
struct BuiltinVideoWorkflow {
  std::string id;
  std::string name;
  json workflow;  // the stored graph, a fresh copy
  int fps = 25;
  std::string formula;
};

// "ltx2_first_frame", then "wan2_2_i2v".
std::vector<BuiltinVideoWorkflow> builtinVideoWorkflows();
std::optional<BuiltinVideoWorkflow> findBuiltinVideoWorkflow(const std::string& id);

}  // namespace tavrin

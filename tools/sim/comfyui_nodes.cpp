/*
 * Builds a ComfyUI-style node catalogue in the /object_info shape and checks submitted prompt
 * graphs against it, producing refusals shaped like the server's. comfyNodeCatalogue assembles
 * entries through node() and the small input helpers. It fills file and model choices from the
 * given lists and adds a bare entry for each loose class. comfyOrderedEntry re-emits one entry
 * with its keys and inputs in declared order. validateComfyPrompt first rejects unknown or
 * class-less nodes, then walks from each output node through its links with a memoising Validator,
 * which checks link types, number ranges, option membership and, for the loading nodes, whether
 * the file exists.
 */
#include "tools/sim/comfyui_nodes.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

namespace tavrin::sim {

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

using Inputs = std::vector<std::pair<std::string, json>>;

// One /object_info entry in the real shape. The inputs keep their declared order in
// `input_order`.
json node(const std::string& name, const std::string& displayName, const std::string& category,
          const Inputs& required, const Inputs& optional, std::vector<std::string> outputs, bool outputNode,
          bool hidden = false, const std::string& description = "") {
  // Inputs are stored twice: `input` maps each kind to its inputs, which a json object keeps
  // sorted by key, while `order` keeps the declared name list per kind so comfyOrderedEntry and
  // the validator can walk them in declared order.
  json input = json::object();
  json order = json::object();
  auto add = [&](const char* kind, const Inputs& list) {
    input[kind] = json::object();
    order[kind] = json::array();
    for (const auto& [key, value] : list) {
      input[kind][key] = value;
      order[kind].push_back(key);
    }
  };
  // The required kind is always written, even when empty, so a loose entry still has
  // input.required = {} and input_order.required = []; optional appears only when it has entries.
  add("required", required);
  if (!optional.empty()) add("optional", optional);
  // Every node declared with hidden=true gets this same prompt/extra_pnginfo pair.
  if (hidden) {
    input["hidden"] = {{"prompt", "PROMPT"}, {"extra_pnginfo", "EXTRA_PNGINFO"}};
    order["hidden"] = {"prompt", "extra_pnginfo"};
  }
  json entry;
  entry["input"] = input;
  entry["input_order"] = order;
  entry["output"] = outputs;
  // One false per output, e.g. {"MODEL","CLIP","VAE"} gives [false,false,false]; output_name
  // repeats the type names.
  entry["output_is_list"] = std::vector<bool>(outputs.size(), false);
  entry["output_name"] = outputs;
  entry["name"] = name;
  entry["display_name"] = displayName;
  entry["description"] = description;
  // The module comes from the class name: VHS_VideoCombine maps to the video helper pack, any name
  // starting "easy " to the Easy-Use pack, and every other class, loose ones included, to nodes.
  entry["python_module"] = name == "VHS_VideoCombine"           ? "custom_nodes.ComfyUI-VideoHelperSuite"
                           : name.starts_with("easy ")          ? "custom_nodes.ComfyUI-Easy-Use"
                                                                : "nodes";
  entry["category"] = category;
  entry["output_node"] = outputNode;
  return entry;
}

// max is unsigned so a bound above INT64_MAX can be stored; the range checks compare bounds
// through asLong.
json intInput(int64_t def, int64_t min, uint64_t max, int step = 1) {
  return json::array({"INT", {{"default", def}, {"min", min}, {"max", max}, {"step", step}}});
}

json floatInput(double def, double min, double max, double step = 0.01) {
  return json::array({"FLOAT", {{"default", def}, {"min", min}, {"max", max}, {"step", step}}});
}

json stringInput(const std::string& def, bool multiline = false) {
  json opts = {{"default", def}};
  if (multiline) opts["multiline"] = true;
  return json::array({"STRING", opts});
}

json boolInput(bool def) { return json::array({"BOOLEAN", {{"default", def}}}); }

// The whole list becomes the first element, so config[0] is itself an array; checkInput relies on
// that to tell an option input from a typed one.
json choice(const std::vector<std::string>& values) { return json::array({values}); }

// A connection-only input: just the type, plus an options object only when a tooltip is given.
json link(const char* type, const char* tooltip = nullptr) {
  if (tooltip) return json::array({type, {{"tooltip", tooltip}}});
  return json::array({type});
}

// Option lists shared by the sampler and scheduler choices; at 30 entries kSamplers passes the
// 20-entry limit beyond which refusals report only the list length.
const std::vector<std::string> kSamplers = {
    "euler", "euler_cfg_pp", "euler_ancestral", "euler_ancestral_cfg_pp", "heun", "heunpp2", "dpm_2",
    "dpm_2_ancestral", "lms", "dpm_fast", "dpm_adaptive", "dpmpp_2s_ancestral", "dpmpp_sde", "dpmpp_sde_gpu",
    "dpmpp_2m", "dpmpp_2m_sde", "dpmpp_2m_sde_gpu", "dpmpp_3m_sde", "dpmpp_3m_sde_gpu", "ddpm", "lcm", "ipndm",
    "ipndm_v", "deis", "res_multistep", "res_multistep_cfg_pp", "gradient_estimation", "ddim", "uni_pc",
    "uni_pc_bh2"};
const std::vector<std::string> kSchedulers = {"simple", "sgm_uniform", "karras", "exponential", "ddim_uniform",
                                              "beta", "normal", "linear_quadratic", "kl_optimal"};
const std::vector<std::string> kUpscale = {"nearest-exact", "bilinear", "area", "bicubic", "lanczos"};

// Custom nodes and model families the shipped graphs use: listed so a graph naming them is
// accepted and runs, their inputs not checked.
const std::set<std::string> kLoose = {
    "ModelSamplingSD3", "FluxKontextImageScale", "FluxKontextMultiReferenceLatentMethod",
    "TextEncodeQwenImageEditPlus", "PrimitiveStringMultiline", "PrimitiveInt", "easy cleanGpuUsed",
    "CFGGuider",
    "CreateVideo", "EmptyLTXVLatentVideo", "GetImageSize", "KSamplerSelect", "LTXAVTextEncoderLoader",
    "LTXVAudioVAEDecode", "LTXVAudioVAELoader", "LTXVConcatAVLatent", "LTXVConditioning", "LTXVCropGuides",
    "LTXVEmptyLatentAudio", "LTXVImgToVideoInplace", "LTXVLatentUpsampler", "LTXVPreprocess", "LTXVScheduler",
    "LTXVSeparateAVLatent", "LatentUpscaleModelLoader", "ManualSigmas", "RandomNoise", "ResizeImageMaskNode",
    "ResizeImagesByLongerEdge", "SamplerCustomAdvanced", "INTConstant", "ImageResizeKJv2", "Int",
    "KSamplerAdvanced", "LayerUtility: ImageScaleByAspectRatio V2", "ModelPatchTorchSettings",
    "PathchSageAttentionKJ", "RIFE VFI", "WanFirstLastFrameToVideo"};

// The text-to-speech nodes of the Easy-Use pack, with the inputs they declare: the emotion
// weights are optional (a missing one counts 0) and anything not declared is ignored, so a
// weight sent under a name the node does not have is silently lost, as on a real server.
template <class Add>
void addSpeechNodes(const Add& add, bool emotionLove) {
  // Each entry goes through the caller's add, which in comfyNodeCatalogue files it under its own
  // name.
  add(node("easy downloadIndexTTSAndLoadModel", "Download IndexTTS And Load Model", "EasyUse/Audio",
           {{"model", choice({"IndexTTS-2", "IndexTTS-1.5"})}, {"download_from", choice({"modelscope", "huggingface"})}},
           {}, {"INDEXTTS_MODEL"}, false));
  // Eight weights, each ranging 0 to 1.4 in steps of 0.05 with default 0; emotionLove only decides
  // whether the sixth is named Love or Low. reference_audio is then appended as a further optional
  // link.
  Inputs weights;
  for (const char* name : {"Happy", "Angry", "Sad", "Fear", "Hate", emotionLove ? "Love" : "Low", "Surprise", "Neutral"})
    weights.emplace_back(name, floatInput(0.0, 0.0, 1.4, 0.05));
  weights.emplace_back("reference_audio", link("AUDIO"));
  add(node("easy indexTTSEmotionVector", "IndexTTS Emotion Vector", "EasyUse/Audio",
           {{"preset", stringInput("")},
            {"use_preset", boolInput(false)},
            {"voice_name", stringInput("main")},
            {"use_random", boolInput(false)},
            {"strength", floatInput(1.0, 0.0, 2.0)}},
           weights, {"EMOTION_VECTORS"}, false));
  // The seed input is built inline because its options carry control_after_generate and no step,
  // unlike intInput.
  add(node("easy indexTTSGenerateSimple", "IndexTTS Generate", "EasyUse/Audio",
           {{"indextts_model", link("INDEXTTS_MODEL")},
            {"reference_audio", link("AUDIO")},
            {"text", stringInput("", true)},
            {"specific_speaker", boolInput(false)},
            {"seed", json::array({"INT", {{"default", 0}, {"min", 0}, {"max", 4294967295u}, {"control_after_generate", true}}})},
            {"unload_model", boolInput(false)}},
           {{"emotions", link("EMOTION_VECTORS")}}, {"AUDIO"}, false));
}

}  // namespace

// Plain set membership; a loose class skips input checking in the validator, but the links it
// reads are still followed.
bool comfyLooseClass(const std::string& classType) { return kLoose.count(classType) > 0; }

json comfyNodeCatalogue(const ComfyCatalogueLists& lists) {
  // A folder absent from lists.models yields an empty choice list, so any value sent to that
  // loader fails the value_not_in_list check.
  auto models = [&](const char* folder) {
    const auto it = lists.models.find(folder);
    return it == lists.models.end() ? std::vector<std::string>{} : it->second;
  };
  std::vector<std::string> images;
  std::vector<std::string> audio;
  // Files are split by the text after the last dot, compared case-sensitively: "a.take2.wav" is
  // audio, while "clip.WAV" or a name with no dot goes to the image list.
  for (const std::string& name : lists.inputFiles) {
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot);
    if (ext == ".wav" || ext == ".mp3" || ext == ".flac" || ext == ".ogg") audio.push_back(name);
    else images.push_back(name);
  }
  json all = json::object();
  // Entries are keyed by their own name field; adding a name twice keeps the later entry.
  auto add = [&](json entry) {
    const std::string name = entry["name"];
    all[name] = std::move(entry);
  };

  // The option list is the uploaded image names, with image_upload in its options object.
  add(node("LoadImage", "Load Image", "image", {{"image", json::array({images, {{"image_upload", true}}})}}, {},
           {"IMAGE", "MASK"}, false));
  add(node("SaveImage", "Save Image", "image",
           {{"images", link("IMAGE", "The images to save.")},
            {"filename_prefix",
             json::array({"STRING", {{"default", "ComfyUI"},
                                     {"tooltip", "The prefix for the file to save. This may include formatting "
                                                 "information such as %date:yyyy-MM-dd% or %Empty Latent "
                                                 "Image.width% to include values from nodes."}}})}},
           {}, {}, true, true, "Saves the input images to your ComfyUI output directory."));
  add(node("PreviewImage", "Preview Image", "image", {{"images", link("IMAGE")}}, {}, {}, true, true,
           "Saves the input images to your ComfyUI output directory."));
  add(node("EmptyImage", "EmptyImage", "image",
           {{"width", intInput(512, 1, 16384)},
            {"height", intInput(512, 1, 16384)},
            {"batch_size", json::array({"INT", {{"default", 1}, {"min", 1}, {"max", 4096}}})},
            {"color", json::array({"INT", {{"default", 0}, {"min", 0}, {"max", 16777215}, {"step", 1},
                                           {"display", "color"}}})}},
           {}, {"IMAGE"}, false));
  add(node("ImageScale", "Upscale Image", "image/upscaling",
           {{"image", link("IMAGE")},
            {"upscale_method", choice(kUpscale)},
            {"width", intInput(512, 0, 16384)},
            {"height", intInput(512, 0, 16384)},
            {"crop", choice({"disabled", "center"})}},
           {}, {"IMAGE"}, false));
  add(node("ImageScaleBy", "Upscale Image By", "image/upscaling",
           {{"image", link("IMAGE")}, {"upscale_method", choice(kUpscale)}, {"scale_by", floatInput(1.0, 0.01, 8.0)}},
           {}, {"IMAGE"}, false));
  add(node("ImageInvert", "Invert Image", "image", {{"image", link("IMAGE")}}, {}, {"IMAGE"}, false));
  add(node("ImageBatch", "Batch Images", "image", {{"image1", link("IMAGE")}, {"image2", link("IMAGE")}}, {},
           {"IMAGE"}, false));
  add(node("ImageBlur", "Image Blur", "image/postprocessing",
           {{"image", link("IMAGE")}, {"blur_radius", intInput(1, 1, 31)}, {"sigma", floatInput(1.0, 0.1, 10.0, 0.1)}},
           {}, {"IMAGE"}, false));
  add(node("SaveImageWebsocket", "SaveImageWebsocket", "api node/image", {{"images", link("IMAGE")}}, {}, {}, true));
  add(node("easy loadImageBase64", "Load Image (Base64)", "EasyUse/Image/LoadImage",
           {{"base64_data", stringInput("")},
            {"image_output", json::array({json::array({"Hide", "Preview", "Save", "Hide/Save"}), {{"default", "Preview"}}})},
            {"save_prefix", stringInput("ComfyUI")}},
           {}, {"IMAGE", "MASK"}, true, true));
  // Loader choices come from the per-folder model lists, so which files a loader accepts depends
  // entirely on the lists passed in.
  add(node("CheckpointLoaderSimple", "Load Checkpoint", "loaders", {{"ckpt_name", choice(models("checkpoints"))}}, {},
           {"MODEL", "CLIP", "VAE"}, false));
  add(node("UNETLoader", "Load Diffusion Model", "advanced/loaders",
           {{"unet_name", choice(models("diffusion_models"))},
            {"weight_dtype", choice({"default", "fp8_e4m3fn", "fp8_e4m3fn_fast", "fp8_e5m2"})}},
           {}, {"MODEL"}, false));
  add(node("CLIPLoader", "Load CLIP", "advanced/loaders",
           {{"clip_name", choice(models("text_encoders"))},
            {"type", choice({"stable_diffusion", "stable_cascade", "sd3", "stable_audio", "mochi", "ltxv", "pixart",
                             "cosmos", "lumina2", "wan", "hidream", "chroma", "ace", "omnigen2", "qwen_image"})}},
           {{"device", json::array({json::array({"default", "cpu"}), {{"advanced", true}}})}}, {"CLIP"}, false));
  add(node("VAELoader", "Load VAE", "loaders", {{"vae_name", choice(models("vae"))}}, {}, {"VAE"}, false));
  add(node("LoraLoaderModelOnly", "LoraLoaderModelOnly", "loaders",
           {{"model", link("MODEL")}, {"lora_name", choice(models("loras"))},
            {"strength_model", floatInput(1.0, -100.0, 100.0)}},
           {}, {"MODEL"}, false));
  add(node("ModelSamplingAuraFlow", "ModelSamplingAuraFlow", "advanced/model",
           {{"model", link("MODEL")}, {"shift", floatInput(1.73, 0.0, 100.0)}}, {}, {"MODEL"}, false));
  add(node("CFGNorm", "CFGNorm", "advanced/guidance",
           {{"model", link("MODEL")}, {"strength", floatInput(1.0, 0.0, 100.0)}}, {}, {"MODEL"}, false));
  add(node("CLIPTextEncode", "CLIP Text Encode (Prompt)", "conditioning",
           {{"text", json::array({"STRING", {{"multiline", true}, {"dynamicPrompts", true}}})}, {"clip", link("CLIP")}},
           {}, {"CONDITIONING"}, false));
  add(node("ConditioningZeroOut", "ConditioningZeroOut", "advanced/conditioning",
           {{"conditioning", link("CONDITIONING")}}, {}, {"CONDITIONING"}, false));
  // The seed max is UINT64_MAX, which compares correctly only because range checks widen both
  // sides to long double.
  add(node("KSampler", "KSampler", "sampling",
           {{"model", link("MODEL")},
            {"seed", json::array({"INT", {{"default", 0}, {"min", 0}, {"max", UINT64_MAX}, {"control_after_generate", true}}})},
            {"steps", intInput(20, 1, 10000)},
            {"cfg", floatInput(8.0, 0.0, 100.0, 0.1)},
            {"sampler_name", choice(kSamplers)},
            {"scheduler", choice(kSchedulers)},
            {"positive", link("CONDITIONING")},
            {"negative", link("CONDITIONING")},
            {"latent_image", link("LATENT")},
            {"denoise", floatInput(1.0, 0.0, 1.0)}},
           {}, {"LATENT"}, false));
  add(node("VAEDecode", "VAE Decode", "latent", {{"samples", link("LATENT")}, {"vae", link("VAE")}}, {}, {"IMAGE"},
           false));
  add(node("VAEEncode", "VAE Encode", "latent", {{"pixels", link("IMAGE")}, {"vae", link("VAE")}}, {}, {"LATENT"},
           false));
  add(node("EmptyLatentImage", "Empty Latent Image", "latent",
           {{"width", intInput(512, 16, 16384, 8)},
            {"height", intInput(512, 16, 16384, 8)},
            {"batch_size", intInput(1, 1, 4096)}},
           {}, {"LATENT"}, false));
  add(node("EmptySD3LatentImage", "EmptySD3LatentImage", "latent/sd3",
           {{"width", intInput(1024, 16, 16384, 16)},
            {"height", intInput(1024, 16, 16384, 16)},
            {"batch_size", intInput(1, 1, 4096)}},
           {}, {"LATENT"}, false));
  add(node("LoadAudio", "Load Audio", "audio", {{"audio", json::array({audio, {{"audio_upload", true}}})}}, {},
           {"AUDIO"}, false));
  add(node("SaveAudio", "Save Audio", "audio",
           {{"audio", link("AUDIO")}, {"filename_prefix", stringInput("audio/ComfyUI")}}, {}, {}, true, true));
  add(node("PreviewAudio", "Preview Audio", "audio", {{"audio", link("AUDIO")}}, {}, {}, true, true));
  add(node("SaveVideo", "Save Video", "image/video",
           {{"video", link("VIDEO")},
            {"filename_prefix", stringInput("video/ComfyUI")},
            {"format", choice({"auto", "mp4"})},
            {"codec", choice({"auto", "h264"})}},
           {}, {}, true));
  add(node("VHS_VideoCombine", "Video Combine 🎥🅥🅗🅢", "Video Helper Suite 🎥🅥🅗🅢",
           {{"images", link("IMAGE")},
            {"frame_rate", floatInput(8, 1, 120, 1)},
            {"loop_count", intInput(0, 0, 100)},
            {"filename_prefix", stringInput("AnimateDiff")},
            {"format", choice({"image/gif", "image/webp", "video/h264-mp4", "video/h265-mp4", "video/webm"})},
            {"pingpong", boolInput(false)},
            {"save_output", boolInput(true)}},
           {{"audio", link("AUDIO")}}, {"Filenames"}, true));
  // The speech nodes share this add, so they land in the same catalogue; emotionLove picks the
  // sixth emotion's name.
  addSpeechNodes(add, lists.emotionLove);
  // Nodes run only for their effect are output nodes (the memory-release graph is one).
  for (const std::string& cls : kLoose)
    if (!all.contains(cls)) add(node(cls, cls, "nodes", {}, {}, {}, cls == "easy cleanGpuUsed"));
  // The result is an unordered json keyed alphabetically by class; comfyOrderedEntry restores the
  // key order of one entry.
  return all;
}

// Rebuilds one entry with its keys in the fixed order of this list, skipping any key the entry
// lacks; every key but input is copied as it is.
ordered_json comfyOrderedEntry(const json& entry) {
  ordered_json out;
  for (const char* key : {"input", "input_order", "output", "output_is_list", "output_name", "name", "display_name",
                          "description", "python_module", "category", "output_node"}) {
    if (!entry.contains(key)) continue;
    if (std::string(key) != "input") {
      out[key] = entry[key];
      continue;
    }
    // input is rebuilt kind by kind from input_order, so inputs within a kind come out in declared
    // order; the kinds themselves follow input_order's iteration, which for a json object is
    // sorted by key: hidden, optional, required.
    ordered_json input = ordered_json::object();
    for (const auto& [kind, names] : entry["input_order"].items()) {
      ordered_json inputs = ordered_json::object();
      for (const auto& name : names) inputs[name.get<std::string>()] = entry["input"][kind][name.get<std::string>()];
      input[kind] = inputs;
    }
    out["input"] = input;
  }
  return out;
}

// A default-constructed kind is returned for any class not matched below.
ComfyNodeKind comfyNodeKind(const std::string& classType) {
  ComfyNodeKind kind;
  if (classType == "SaveImage") {
    kind.output = ComfyOutputKind::image;
    kind.defaultPrefix = "ComfyUI";
  } else if (classType == "PreviewImage") {
    kind.output = ComfyOutputKind::image;
    kind.temp = true;
    kind.defaultPrefix = "ComfyUI_temp";
  } else if (classType == "SaveAudio") {
    kind.output = ComfyOutputKind::audio;
    kind.defaultPrefix = "audio/ComfyUI";
  } else if (classType == "PreviewAudio") {
    kind.output = ComfyOutputKind::audio;
    kind.temp = true;
    kind.defaultPrefix = "ComfyUI_temp";
  } else if (classType == "SaveVideo") {
    kind.output = ComfyOutputKind::video;
    kind.defaultPrefix = "video/ComfyUI";
  } else if (classType == "VHS_VideoCombine") {
    kind.output = ComfyOutputKind::videoCombine;
    kind.defaultPrefix = "AnimateDiff";
  } else if (classType.find("Sampler") != std::string::npos && classType != "KSamplerSelect") {
    kind.reportsProgress = true;
  }
  return kind;
}

// ---- Validation ----

namespace {

// Python's repr of a list of texts, as a refusal quotes an option list.
std::string pythonList(const json& values) {
  // Strings get single quotes and other values their JSON text, e.g. ["euler", 2] gives ['euler',
  // 2].
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += values[i].is_string() ? "'" + values[i].get<std::string>() + "'" : values[i].dump();
  }
  return out + "]";
}

// Python's str of a value, as refusals quote received values.
std::string pythonText(const json& value) {
  // Strings come out bare, so a message that wants quotes around a value adds them itself.
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  return value.dump();
}

// Only the loose-node path uses this strict shape; checkInput treats any array as a link attempt
// and reports the bad shapes itself.
bool isLink(const json& value) {
  return value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_number_integer();
}

// Every error uses these four keys; extra carries the fields specific to each error type.
json error(const std::string& type, const std::string& message, const std::string& details, json extra) {
  return {{"type", type}, {"message", message}, {"details", details}, {"extra_info", std::move(extra)}};
}

// A value converted to INT or FLOAT as the server converts it; nullopt when it cannot be.
std::optional<json> convertNumber(const json& value, bool integer) {
  // d holds the floating value on every path that reaches the end; the integer fast path and the
  // string INT path return earlier.
  double d = 0;
  if (value.is_number() || value.is_boolean()) {
    // For INT, an integer passes through unchanged and a boolean becomes 0 or 1.
    if (integer && (value.is_number_integer() || value.is_boolean())) return value.is_boolean() ? json(int(value.get<bool>())) : value;
    d = value.is_boolean() ? double(value.get<bool>()) : value.get<double>();
  } else if (value.is_string()) {
    const std::string text = value;
    size_t used = 0;
    try {
      if (integer) {
        // The whole text must parse: "12" gives 12, while "12abc" or "3.7" stop early (used 2 or
        // 1) and fail; text out of range throws and also fails.
        const long long n = std::stoll(text, &used);
        if (used == text.size()) return json(n);
        return std::nullopt;
      }
      d = std::stod(text, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    // Trailing text after a float fails as well, e.g. "1.5x".
    if (used != text.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // A FLOAT keeps d as it is; an INT reaching this point came from a floating number and is
  // truncated toward zero once infinities and NaN are excluded, e.g. 2.9 gives 2.
  if (!integer) return json(d);
  if (!std::isfinite(d)) return std::nullopt;
  return json(static_cast<long long>(d));
}

// Widens any JSON number to long double so unsigned bounds like UINT64_MAX and negative values
// compare without wrapping; -1 is then smaller than a min of 0.
long double asLong(const json& v) {
  if (v.is_number_unsigned()) return static_cast<long double>(v.get<uint64_t>());
  if (v.is_number_integer()) return static_cast<long double>(v.get<int64_t>());
  return static_cast<long double>(v.get<double>());
}

// Either side being * matches anything; otherwise the linked output type must equal the declared
// type exactly.
bool typesFit(const std::string& received, const json& wanted) {
  if (!wanted.is_string()) return true;  // an option list takes what a primitive node sends
  const std::string w = wanted;
  return received == "*" || w == "*" || received == w;
}

// Holds references to the graph, catalogue and file check, so all three must outlive it; validated
// memoises each node's result together with its own error list.
struct Validator {
  const json& graph;
  const json& catalogue;
  const std::function<bool(const std::string&, const std::string&)>& fileExists;
  // node id → (valid, its own errors)
  std::map<std::string, std::pair<bool, json>> validated;

  // Expects id to exist in graph and its class to be in the catalogue; validateComfyPrompt checks
  // every class before the first call, and callers check that a linked id exists before recursing.
  bool validate(const std::string& id) {
    if (const auto it = validated.find(id); it != validated.end()) return it->second.first;
    // While a node is in progress it reads as valid to any node in a cycle back to it; the real
    // result overwrites this entry at the end.
    validated[id] = {true, json::array()};  // a cycle does not recurse forever
    const json& node = graph[id];
    const std::string cls = node["class_type"];
    json errors = json::array();
    bool valid = true;
    // Only declared inputs are examined, required before optional; an input the graph sends but
    // the class does not declare is ignored.
    if (!comfyLooseClass(cls)) {
      const json& def = catalogue[cls];
      const json inputs = node.value("inputs", json::object());
      for (const char* kind : {"required", "optional"}) {
        if (!def["input_order"].contains(kind)) continue;
        for (const auto& nameValue : def["input_order"][kind]) {
          const std::string name = nameValue;
          const json& config = def["input"][kind][name];
          // A missing optional input is skipped without error.
          if (!inputs.contains(name)) {
            if (std::string(kind) == "required") {
              errors.push_back(error("required_input_missing", "Required input is missing", name,
                                     {{"input_name", name}}));
              valid = false;
            }
            continue;
          }
          if (!checkInput(cls, name, config, inputs[name], errors)) valid = false;
        }
      }
    } else {
      // Still follow the links: what a loose node reads must be valid too.
      const json inputs = node.value("inputs", json::object());
      // Only values of the strict [string, integer] link shape are followed; other values of a
      // loose node are not checked at all.
      for (const auto& [name, value] : inputs.items()) {
        if (!isLink(value)) continue;
        const std::string from = value[0];
        if (!graph.contains(from)) {
          errors.push_back(missingNode(from));
          valid = false;
        } else if (!validate(from)) {
          valid = false;
        }
      }
    }
    // A node can end invalid with no errors of its own when only something it links to failed;
    // validateComfyPrompt leaves such nodes out of node_errors.
    validated[id] = {valid && errors.empty(), errors};
    return valid && errors.empty();
  }

  // Reports a link to a node id absent from the graph in the server's KeyError shape; the
  // traceback text is fixed.
  json missingNode(const std::string& from) {
    return error("exception_during_validation", "Exception when validating node", "'" + from + "'",
                 {{"exception_type", "KeyError"},
                  {"traceback", {"  File \"execution.py\", line 805, in validate_prompt\n    m = validate_inputs(prompt, o, validated)\n",
                                 "  File \"execution.py\", line 592, in validate_inputs\n    o_class_type = prompt[o_id]['class_type']\n"}}});
  }

  // Checks one declared input, where config is the catalogue's [type, options] pair and type is
  // either a type name or an option list; errors are appended, and false means this input failed.
  bool checkInput(const std::string& cls, const std::string& name, const json& config, const json& value, json& errors) {
    const json& type = config[0];
    const json options = config.size() > 1 ? config[1] : json::object();
    // Any array counts as a link, e.g. ["4", 0] reads output 0 of node 4; a length other than 2
    // fails at once.
    if (value.is_array()) {
      if (value.size() != 2) {
        errors.push_back(error("bad_linked_input", "Bad linked input, must be a length-2 list of [node_id, slot_index]",
                               name, {{"input_name", name}, {"input_config", config}, {"received_value", value}}));
        return false;
      }
      // A non-string id is looked up by its JSON text, so [4, 0] looks for node "4".
      const std::string from = value[0].is_string() ? value[0].get<std::string>() : value[0].dump();
      if (!graph.contains(from)) {
        errors.push_back(missingNode(from));
        return false;
      }
      const std::string fromClass = graph[from]["class_type"];
      // A loose source declares no outputs, so its slot and type are not checked; only its own
      // validity counts.
      if (!comfyLooseClass(fromClass)) {
        const json& outputs = catalogue[fromClass]["output"];
        // A non-integer slot becomes -1 and falls out of range; slot 3 on CheckpointLoaderSimple,
        // which has three outputs, is also out of range.
        const int slot = value[1].is_number_integer() ? value[1].get<int>() : -1;
        if (slot < 0 || slot >= static_cast<int>(outputs.size())) {
          errors.push_back(error("exception_during_validation", "Exception when validating node",
                                 "tuple index out of range", {{"exception_type", "IndexError"}, {"traceback", json::array()}}));
          return false;
        }
        const std::string received = outputs[slot];
        if (!typesFit(received, type)) {
          errors.push_back(error("return_type_mismatch", "Return type mismatch between linked nodes",
                                 fmt::format("{}, received_type({}) mismatch input_type({})", name, received, type.get<std::string>()),
                                 {{"input_name", name}, {"input_config", config}, {"received_type", received},
                                  {"linked_node", value}}));
          return false;
        }
      }
      // The link is as valid as its source node; the source's errors stay recorded on that node,
      // not on this one.
      return validate(from);
    }
    json val = value;
    // Numeric inputs are converted first, and the converted value is what the range checks and the
    // option check below see.
    if (type == "INT" || type == "FLOAT") {
      const auto converted = convertNumber(value, type == "INT");
      if (!converted) {
        errors.push_back(error("invalid_input_type",
                               fmt::format("Failed to convert an input value to a {} value", type.get<std::string>()),
                               fmt::format("{}, {}, could not convert string to float: '{}'", name, pythonText(value), pythonText(value)),
                               {{"input_name", name}, {"input_config", config}, {"received_value", value},
                                {"exception_message", "could not convert string to float: '" + pythonText(value) + "'"}}));
        return false;
      }
      val = *converted;
      // A bound is checked only when the options declare it; e.g. steps of 0 against min 1 fails
      // with "Value 0 smaller than min of 1".
      if (options.contains("min") && asLong(val) < asLong(options["min"])) {
        errors.push_back(error("value_smaller_than_min",
                               fmt::format("Value {} smaller than min of {}", val.dump(), options["min"].dump()), name,
                               {{"input_name", name}, {"input_config", config}, {"received_value", val}}));
        return false;
      }
      if (options.contains("max") && asLong(val) > asLong(options["max"])) {
        errors.push_back(error("value_bigger_than_max",
                               fmt::format("Value {} bigger than max of {}", val.dump(), options["max"].dump()), name,
                               {{"input_name", name}, {"input_config", config}, {"received_value", val}}));
        return false;
      }
    }
    // Options match by JSON equality, so the number 1 does not match the text "1".
    if (type.is_array()) {
      if (std::find(type.begin(), type.end(), val) == type.end()) {
        // Above 20 options the details give only the length, e.g. "(list of length 30)" for
        // sampler_name, and input_config is left null.
        const bool longList = type.size() > 20;
        errors.push_back(error("value_not_in_list", "Value not in list",
                               fmt::format("{}: '{}' not in {}", name, pythonText(val),
                                           longList ? fmt::format("(list of length {})", type.size()) : pythonList(type)),
                               {{"input_name", name}, {"input_config", longList ? json() : config}, {"received_value", val}}));
        // Loading nodes check their file themselves instead.
        if (!(cls == "LoadImage" && name == "image") && !(cls == "LoadAudio" && name == "audio")) return false;
        // For the two file inputs the error just added is removed, so the file check below decides
        // instead.
        errors.erase(errors.size() - 1);
      }
    }
    // A loading input may carry a " [input]", " [output]" or " [temp]" suffix that picks the
    // folder; e.g. "cat.png [output]" checks cat.png in output, while a bare name is looked up in
    // input.
    if ((cls == "LoadImage" && name == "image") || (cls == "LoadAudio" && name == "audio")) {
      std::string file = val.is_string() ? val.get<std::string>() : "";
      std::string folder = "input";
      for (const char* t : {"input", "output", "temp"}) {
        const std::string suffix = std::string(" [") + t + "]";
        if (file.ends_with(suffix)) {
          file.resize(file.size() - suffix.size());
          folder = t;
        }
      }
      // A non-string or empty name fails without calling fileExists.
      if (file.empty() || !fileExists(file, folder)) {
        errors.push_back(error("custom_validation_failed", "Custom validation failed for node",
                               name + " - Invalid " + name + " file: " + pythonText(val), {{"input_name", name}}));
        return false;
      }
    }
    return true;
  }
};

}  // namespace

// Each call builds its own Validator, so memoised results never carry over between prompts.
ComfyValidation validateComfyPrompt(const json& graph, const json& catalogue,
                                    const std::function<bool(const std::string&, const std::string&)>& fileExists) {
  ComfyValidation out;
  auto invalidPrompt = [](const std::string& type, const std::string& message, const std::string& details) {
    return json{{"error", {{"type", type}, {"message", message}, {"details", details}, {"extra_info", json::object()}}},
                {"node_errors", json::array()}};
  };
  std::vector<std::string> outputs;
  // The first node without a string class_type, or whose class is absent from the catalogue,
  // refuses the whole prompt before any input is checked; nodes are visited in the graph object's
  // key order.
  for (const auto& [id, node] : graph.items()) {
    if (!node.is_object() || !node.contains("class_type") || !node["class_type"].is_string()) {
      out.refusal = invalidPrompt("invalid_prompt", "Cannot execute because a node is missing the class_type property.",
                                  "Node ID '#" + id + "'");
      return out;
    }
    const std::string cls = node["class_type"];
    if (!catalogue.contains(cls)) {
      out.refusal = invalidPrompt("invalid_prompt", "Cannot execute because node " + cls + " does not exist.",
                                  "Node ID '#" + id + "'");
      return out;
    }
    // Output nodes are those whose catalogue entry has output_node true, e.g. SaveImage or easy
    // cleanGpuUsed.
    if (catalogue[cls].value("output_node", false)) outputs.push_back(id);
  }
  if (outputs.empty()) {
    out.refusal = invalidPrompt("prompt_no_outputs", "Prompt has no outputs", "");
    return out;
  }
  // Ids sort by length and then by text, so numeric ids come out in numeric order: "2" before
  // "10".
  std::sort(outputs.begin(), outputs.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  // One Validator spans all outputs, so a node shared by several outputs is validated once and its
  // stored result is reused.
  Validator v{graph, catalogue, fileExists, {}};
  std::vector<std::string> ownErrors;  // the failing outputs' own errors, for the refusal's details
  for (const std::string& o : outputs) {
    // Valid outputs keep the sorted order.
    if (v.validate(o)) {
      out.outputs.push_back(o);
      continue;
    }
    // Only the failing output's own errors feed the details text, not the errors of nodes it links
    // to.
    for (const json& e : v.validated[o].second)
      ownErrors.push_back(e["message"].get<std::string>() + ": " + e["details"].get<std::string>());
    // As the server does: every node found invalid so far, with errors of its own, names this
    // output among those that depend on it.
    for (const auto& [id, result] : v.validated) {
      if (result.first || result.second.empty()) continue;
      // The entry is created when a node is first found invalid with errors; each later failing
      // output only appends to its dependent_outputs.
      if (!out.nodeErrors.contains(id))
        out.nodeErrors[id] = {{"errors", result.second}, {"dependent_outputs", json::array()},
                              {"class_type", graph[id]["class_type"]}};
      out.nodeErrors[id]["dependent_outputs"].push_back(o);
    }
  }
  // The prompt is accepted when at least one output validates; nodeErrors is still filled for the
  // outputs that failed.
  out.accepted = !out.outputs.empty();
  if (!out.accepted) {
    std::string details;
    // Details joins the failing outputs' own messages with newlines, e.g. "Required input is
    // missing: clip".
    for (const std::string& e : ownErrors) details += (details.empty() ? "" : "\n") + e;
    out.refusal = {{"error", {{"type", "prompt_outputs_failed_validation"},
                              {"message", "Prompt outputs failed validation"},
                              {"details", details},
                              {"extra_info", json::object()}}},
                   {"node_errors", out.nodeErrors}};
  }
  return out;
}

}  // namespace tavrin::sim

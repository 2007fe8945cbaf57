#include "tools/sim/comfyui_nodes.h"

namespace tavrin::sim {

using nlohmann::json;

namespace {

// One /object_info entry in the real shape. `required` and `optional` keep the input order.
json node(const std::string& name, const std::string& displayName, const std::string& category,
          json required, json optional, std::vector<std::string> outputs, bool outputNode) {
  json entry;
  json input = {{"required", required}};
  json order = {{"required", json::array()}};
  for (const auto& [key, value] : required.items()) order["required"].push_back(key);
  if (!optional.empty()) {
    input["optional"] = optional;
    order["optional"] = json::array();
    for (const auto& [key, value] : optional.items()) order["optional"].push_back(key);
  }
  entry["input"] = input;
  entry["input_order"] = order;
  entry["output"] = outputs;
  entry["output_is_list"] = std::vector<bool>(outputs.size(), false);
  entry["output_name"] = outputs;
  entry["name"] = name;
  entry["display_name"] = displayName;
  entry["description"] = "";
  entry["python_module"] = name == "VHS_VideoCombine" ? "custom_nodes.ComfyUI-VideoHelperSuite"
                                                     : "nodes";
  entry["category"] = category;
  entry["output_node"] = outputNode;
  return entry;
}

json intInput(int def, int min, int max, int step = 1) {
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

json choice(std::vector<std::string> values) { return json::array({values}); }

json link(const char* type) { return json::array({type}); }

}  // namespace

json comfyNodeCatalogue(const std::vector<std::string>& checkpoints) {
  const auto samplers = std::vector<std::string>{"euler", "euler_ancestral", "dpmpp_2m", "ddim"};
  const auto schedulers = std::vector<std::string>{"normal", "karras", "simple"};
  const auto upscale = std::vector<std::string>{"nearest-exact", "bilinear", "area", "bicubic", "lanczos"};
  json all = json::object();
  auto add = [&](json entry) {
    const std::string name = entry["name"];
    all[name] = std::move(entry);
  };

  add(node("LoadImage", "Load Image", "image",
           {{"image", json::array({json::array({"example.png"}), {{"image_upload", true}}})}}, {},
           {"IMAGE", "MASK"}, false));
  add(node("SaveImage", "Save Image", "image",
           {{"images", link("IMAGE")}, {"filename_prefix", stringInput("ComfyUI")}}, {}, {}, true));
  add(node("PreviewImage", "Preview Image", "image", {{"images", link("IMAGE")}}, {}, {}, true));
  add(node("CheckpointLoaderSimple", "Load Checkpoint", "loaders",
           {{"ckpt_name", choice(checkpoints)}}, {}, {"MODEL", "CLIP", "VAE"}, false));
  add(node("CLIPTextEncode", "CLIP Text Encode (Prompt)", "conditioning",
           {{"text", stringInput("", true)}, {"clip", link("CLIP")}}, {}, {"CONDITIONING"}, false));
  add(node("KSampler", "KSampler", "sampling",
           {{"model", link("MODEL")},
            {"seed", intInput(0, 0, 2147483647)},
            {"steps", intInput(20, 1, 10000)},
            {"cfg", floatInput(8.0, 0.0, 100.0, 0.1)},
            {"sampler_name", choice(samplers)},
            {"scheduler", choice(schedulers)},
            {"positive", link("CONDITIONING")},
            {"negative", link("CONDITIONING")},
            {"latent_image", link("LATENT")},
            {"denoise", floatInput(1.0, 0.0, 1.0)}},
           {}, {"LATENT"}, false));
  add(node("VAEDecode", "VAE Decode", "latent", {{"samples", link("LATENT")}, {"vae", link("VAE")}},
           {}, {"IMAGE"}, false));
  add(node("VAEEncode", "VAE Encode", "latent", {{"pixels", link("IMAGE")}, {"vae", link("VAE")}},
           {}, {"LATENT"}, false));
  add(node("EmptyLatentImage", "Empty Latent Image", "latent",
           {{"width", intInput(512, 16, 16384, 8)},
            {"height", intInput(512, 16, 16384, 8)},
            {"batch_size", intInput(1, 1, 4096)}},
           {}, {"LATENT"}, false));
  add(node("ImageScale", "Upscale Image", "image/upscaling",
           {{"image", link("IMAGE")},
            {"upscale_method", choice(upscale)},
            {"width", intInput(512, 0, 16384)},
            {"height", intInput(512, 0, 16384)},
            {"crop", choice({"disabled", "center"})}},
           {}, {"IMAGE"}, false));
  add(node("ImageInvert", "Invert Image", "image", {{"image", link("IMAGE")}}, {}, {"IMAGE"}, false));
  add(node("LoadAudio", "Load Audio", "audio",
           {{"audio", json::array({json::array({"example.wav"}), {{"audio_upload", true}}})}}, {},
           {"AUDIO"}, false));
  add(node("SaveAudio", "Save Audio", "audio",
           {{"audio", link("AUDIO")}, {"filename_prefix", stringInput("audio/ComfyUI")}}, {}, {}, true));
  add(node("PreviewAudio", "Preview Audio", "audio", {{"audio", link("AUDIO")}}, {}, {}, true));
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
            {"format", choice({"image/gif", "image/webp", "video/h264-mp4"})},
            {"pingpong", json::array({"BOOLEAN", {{"default", false}}})},
            {"save_output", json::array({"BOOLEAN", {{"default", true}}})}},
           {{"audio", link("AUDIO")}}, {"Filenames"}, true));
  // Model families and custom nodes the shipped graphs use. Their inputs are not checked here,
  // so a plain entry is enough for a graph to be accepted and run.
  for (const char* cls :
       {"UNETLoader", "CLIPLoader", "VAELoader", "LoraLoaderModelOnly", "ModelSamplingAuraFlow",
        "ModelSamplingSD3", "EmptySD3LatentImage", "ConditioningZeroOut", "CFGNorm",
        "FluxKontextImageScale", "FluxKontextMultiReferenceLatentMethod",
        "TextEncodeQwenImageEditPlus", "PrimitiveStringMultiline", "PrimitiveInt", "easy loadImageBase64",
        "easy cleanGpuUsed", "easy downloadIndexTTSAndLoadModel", "easy indexTTSEmotionVector",
        "easy indexTTSGenerateSimple", "CFGGuider", "CreateVideo", "EmptyImage",
        "EmptyLTXVLatentVideo", "GetImageSize", "ImageScaleBy", "KSamplerSelect",
        "LTXAVTextEncoderLoader", "LTXVAudioVAEDecode", "LTXVAudioVAELoader", "LTXVConcatAVLatent",
        "LTXVConditioning", "LTXVCropGuides", "LTXVEmptyLatentAudio", "LTXVImgToVideoInplace",
        "LTXVLatentUpsampler", "LTXVPreprocess", "LTXVScheduler", "LTXVSeparateAVLatent",
        "LatentUpscaleModelLoader", "ManualSigmas", "RandomNoise", "ResizeImageMaskNode",
        "ResizeImagesByLongerEdge", "SamplerCustomAdvanced", "INTConstant", "ImageResizeKJv2", "Int",
        "KSamplerAdvanced", "LayerUtility: ImageScaleByAspectRatio V2", "ModelPatchTorchSettings",
        "PathchSageAttentionKJ", "RIFE VFI", "WanFirstLastFrameToVideo"}) {
    if (!all.contains(cls)) add(node(cls, cls, "nodes", json::object(), {}, {}, false));
  }
  return all;
}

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
  } else if (classType.find("Sampler") != std::string::npos) {
    kind.reportsProgress = true;
  }
  return kind;
}

}  // namespace tavrin::sim

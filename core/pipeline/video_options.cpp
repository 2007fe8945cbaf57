/*
 * Builds the JSON the video tab and storyboard header read, from the settings, plugin, storyboard
 * and API mapping stores. editorVideoWorkflows narrows plugin and custom workflows to video-mode
 * ones with pins, dropping a plugin workflow once a custom video copy of it exists; videoOptions
 * turns those into id/name entries. The header list is built separately and, unlike the editor
 * list, keeps custom video workflows that have no pins. The pointers editorVideoWorkflows returns
 * point into the vectors passed to it, so those vectors must outlive the result.
 */
#include "core/pipeline/video_options.h"

#include <algorithm>

#include "core/base/log.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/pipeline/storyboard_store.h"
#include "core/pipeline/takeover.h"
#include "core/plugins/plugin_store.h"
#include "core/project/settings_store.h"

namespace tavrin {

const char* const kDefaultVideoNegativePrompt =
    "色调艳丽，过曝，静态，细节模糊不清，字幕，风格，作品，画作，画面，静止，整体发灰，最差质量，低质量，JPEG压缩残留，丑陋的，残缺的，多余的手指，画得不好的手部，画得不好的脸部，畸形的，毁容的，形态畸形的肢体，手指融合，静止不动的画面，杂乱的背景，三条腿，背景人很多，倒着走, censored, mosaic censoring, bar censor, pixelated, glowing, bloom, blurry, day, out of focus, low detail, bad anatomy, ugly, overexposed, underexposed, distorted face, extra limbs, cartoonish, 3d render artifacts, duplicate people, unnatural lighting, bad composition, missing shadows, low resolution, poorly textured, glitch, noise, grain, static, motionless, still frame, overall grayish, worst quality, low quality, JPEG compression artifacts, subtitles, stylized, artwork, painting, illustration, cluttered background, many people in background, three legs, walking backward, zoom out, zoom in, mouth speaking, moving mouth, talking, speaking, mute speaking, unnatural skin tone, discolored eyelid, red eyelids, red upper eyelids, no red eyeshadow, closed eyes, no wide-open innocent eyes, poorly drawn hands, extra fingers, fused fingers, poorly drawn face, deformed, disfigured, malformed limbs, thighs, fog, mist, voluminous eyelashes, blush,";

namespace {

using json = nlohmann::json;

bool isVideoMode(const MappedWorkflow& w) {
  // An unset mode counts as not video, so such a workflow is left out of both lists.
  return w.mode && (*w.mode == "video" || *w.mode == "txt2vid" || *w.mode == "img2vid");
}

bool hasPins(const MappedWorkflow& w) { return w.mappings && !w.mappings->empty(); }

// A custom workflow made from the plugin workflow for video.
bool madeForVideoFrom(const MappedWorkflow& custom, const MappedWorkflow& plugin) {
  // rfind from position 0 is a prefix test: a custom "Foo (视频)" matches the plugin "Foo".
  if (custom.name.rfind(plugin.name, 0) != 0) return false;
  // The mark may appear anywhere in the name, not only right after the plugin's prefix.
  for (const char* mark : {"(图生视频)", "(文生视频)", "(视频)", "(Video)"})
    if (custom.name.find(mark) != std::string::npos) return true;
  return false;
}

json entryOf(const MappedWorkflow& w) { return {{"id", w.id}, {"name", w.name}}; }

}  // namespace

std::vector<const MappedWorkflow*> editorVideoWorkflows(const std::vector<MappedWorkflow>& plugins,
                                                        const std::vector<MappedWorkflow>& custom) {
  std::vector<const MappedWorkflow*> out;
  for (const auto& w : plugins) {
    if (!isVideoMode(w)) continue;
    if (!hasPins(w)) {
      log::debug("[ShotEditor] Filtering out workflow " + w.name);
      continue;
    }
    // A custom copy only hides the plugin here; it must still pass its own mode and pin checks
    // below to appear, so a copy without pins hides the plugin without taking its place.
    if (std::any_of(custom.begin(), custom.end(), [&](const MappedWorkflow& c) { return madeForVideoFrom(c, w); }))
      continue;
    out.push_back(&w);
  }
  for (const auto& w : custom) {
    if (!isVideoMode(w)) continue;
    if (!hasPins(w)) {
      log::debug("[ShotEditor] Filtering out workflow " + w.name);
      continue;
    }
    out.push_back(&w);
  }
  return out;
}

json videoOptions(const SettingsStore& settings, const PluginStore& plugins, const StoryboardStore& storyboard,
                  const ApiMappingStore& mappings, const ApiWorkflowStore& workflows) {
  json endpoints = json::array();
  // Only ComfyUI and "yunwu" configs are listed; a config of any other provider, such as an OpenAI
  // chat one, never appears among the endpoints.
  for (const auto& c : settings.apiConfigs())
    if (c.provider == "comfyui" || c.provider == "yunwu")
      endpoints.push_back({{"id", c.id}, {"name", c.name}, {"provider", c.provider}});
  json editor = json::array();
  for (const MappedWorkflow* w : editorVideoWorkflows(plugins.dynamicWorkflows(), plugins.customWorkflows()))
    editor.push_back(entryOf(*w));
  json header = json::array();
  // Built-in workflows appear only when installed, in builtinVideoWorkflows order, ahead of every
  // custom video workflow.
  for (const auto& builtin : builtinVideoWorkflows())
    if (plugins.isInstalled(builtin.id)) header.push_back({{"id", builtin.id}, {"name", builtin.name}});
  for (const auto& w : plugins.customWorkflows())
    if (isVideoMode(w)) header.push_back(entryOf(w));
  // An unset choice is sent as JSON null rather than left out, so the key is always present.
  const auto& chosen = settings.videoConfigId();
  // takeover is asked once for the video_generation key and once for the reverse_prompt key.
  return {{"endpoints", std::move(endpoints)},
          {"videoConfigId", chosen ? json(*chosen) : json(nullptr)},
          {"editorWorkflows", std::move(editor)},
          {"headerWorkflows", std::move(header)},
          {"videoWorkflowId", storyboard.videoWorkflowId()},
          {"defaultNegativePrompt", kDefaultVideoNegativePrompt},
          {"takenOver",
           {{"video", takeover(mappings, workflows, "video_generation")},
            {"reversePrompt", takeover(mappings, workflows, "reverse_prompt")}}}};
}

}  // namespace tavrin

#pragma once
// What the video tab and the storyboard header offer: the endpoints that make clips (ComfyUI
// servers and the "yunwu" relay), the chosen one, the video workflows of the shot editor and of
// the header, the storyboard's videoWorkflowId, the default negative prompt, and whether an API
// workflow takes clip making or frame analysis over.
#include <nlohmann/json.hpp>

#include <vector>

#include "core/comfyui/mapped_workflow.h"

namespace tavrin {

class ApiMappingStore;
class ApiWorkflowStore;
class PluginStore;
class SettingsStore;
class StoryboardStore;

// The negative prompt the shot editor shows and saves for a shot without one.
extern const char* const kDefaultVideoNegativePrompt;

// The shot editor's list: installed plugin workflows, then custom ones, whose mode is "video",
// "txt2vid" or "img2vid" and which have pins; a plugin workflow is left out when a custom
// workflow was made from it for video (its name starts with the plugin's and says "(图生视频)",
// "(文生视频)", "(视频)" or "(Video)").
std::vector<const MappedWorkflow*> editorVideoWorkflows(const std::vector<MappedWorkflow>& plugins,
                                                        const std::vector<MappedWorkflow>& custom);

// {endpoints: [{id, name, provider}], videoConfigId, editorWorkflows: [{id, name}],
// headerWorkflows: [{id, name}], videoWorkflowId, defaultNegativePrompt, takenOver: {video:
// {workflowPath: text | null} | null, reversePrompt: ...}}. The header lists the installed
// built-in video workflows, then the custom video workflows.
nlohmann::json videoOptions(const SettingsStore& settings, const PluginStore& plugins, const StoryboardStore& storyboard,
                            const ApiMappingStore& mappings, const ApiWorkflowStore& workflows);

}  // namespace tavrin

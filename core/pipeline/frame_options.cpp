/*
 * Builds the options the frame generator shows. These are the ComfyUI endpoints from the settings
 * together with the stored default, and the offered workflows: the standard Qwen one first, then
 * dynamic and custom plugin workflows in a frame mode. For the first and end frames it also
 * reports whether an API mapping takes the function over.
 */
#include "core/pipeline/frame_options.h"

#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/pipeline/takeover.h"
#include "core/plugins/plugin_store.h"
#include "core/project/settings_store.h"

namespace tavrin {

namespace {

using json = nlohmann::json;

// A workflow whose mode is empty or any other value is never offered.
bool offeredForFrames(const MappedWorkflow& workflow) {
  return workflow.mode == "storyboard_first" || workflow.mode == "img2img" || workflow.mode == "image";
}

}  // namespace

// Shared with the video tab's options (takeover.h).
json takeover(const ApiMappingStore& mappings, const ApiWorkflowStore& workflows, const char* functionId) {
  // There are three outcomes. Null means there is no mapping or it does not take over. A null
  // workflowPath means the mapping names a workflow the store no longer has. Otherwise the stored
  // path is returned.
  const auto mapping = mappings.getMapping(functionId);
  if (!mapping || !mapping->takesOver()) return nullptr;
  if (!workflows.getWorkflowById(mapping->apiId)) return {{"workflowPath", nullptr}};
  return {{"workflowPath", workflows.getItemPath(mapping->apiId)}};
}

json frameOptions(const SettingsStore& settings, const PluginStore& plugins, const ApiMappingStore& mappings,
                  const ApiWorkflowStore& workflows) {
  json endpoints = json::array();
  for (const auto& c : settings.apiConfigs())
    if (c.provider == "comfyui") endpoints.push_back({{"id", c.id}, {"name", c.name}});
  // The default id is passed on as stored and is not checked against the endpoints listed above.
  const auto& defaultId = settings.defaultComfyUiImageConfigId();

  json offered = json::array({{{"id", kStandardQwenId},
                               {"name", kStandardQwenName},
                               {"mode", "storyboard_first"},
                               {"description", kStandardQwenDescription}}});
  // Dynamic workflows come before custom ones, and ids appearing in both lists are not merged.
  for (const auto* list : {&plugins.dynamicWorkflows(), &plugins.customWorkflows()})
    for (const auto& w : *list)
      if (offeredForFrames(w))
        offered.push_back({{"id", w.id}, {"name", w.name}, {"mode", *w.mode}, {"description", w.description.value_or("")}});

  // defaultWorkflowId is always the standard workflow, whatever the plugins offer.
  return {{"endpoints", std::move(endpoints)},
          {"defaultConfigId", defaultId ? json(*defaultId) : json(nullptr)},
          {"workflows", std::move(offered)},
          {"defaultWorkflowId", kStandardQwenId},
          {"takenOver",
           {{"start", takeover(mappings, workflows, "storyboard_image")},
            {"end", takeover(mappings, workflows, "storyboard_end_frame")}}}};
}

}  // namespace tavrin

/*
 * Builds the storyboard script status from three stores and turns it into JSON for the screens.
 * `configured` holds only when the settings name a script config id and an API config with that id
 * still exists. `takenOver` is set when the "storyboard_text" mapping reports takesOver(), and
 * carries the mapping's apiId and the workflow's tree path.
 */
#include "core/pipeline/storyboard_script_status.h"

#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/project/settings_store.h"

namespace tavrin {

nlohmann::json toJson(const StoryboardScriptStatus& status) {
  // Stays JSON null when nothing took over, and a missing path is written as null, so the object
  // always has both keys.
  nlohmann::json takenOver = nullptr;
  if (status.takenOver)
    takenOver = {{"apiId", status.takenOver->apiId},
                 {"path", status.takenOver->path ? nlohmann::json(*status.takenOver->path) : nlohmann::json(nullptr)}};
  return {{"configured", status.configured}, {"takenOver", std::move(takenOver)}};
}

StoryboardScriptStatus storyboardScriptStatus(const SettingsStore& settings, const ApiMappingStore& mappings,
                                              const ApiWorkflowStore& workflows) {
  StoryboardScriptStatus status;
  const auto& id = settings.scriptConfigId();
  // A remembered id whose config has since been deleted counts as not configured.
  status.configured = id && settings.findApiConfig(*id);
  if (auto m = mappings.getMapping("storyboard_text"); m && m->takesOver()) {
    std::optional<std::string> path;
    // The path is asked for only when a workflow with that id exists, so a mapping to a deleted
    // workflow still shows as taken over with no path.
    if (workflows.getWorkflowById(m->apiId)) path = workflows.getItemPath(m->apiId);
    status.takenOver = StoryboardScriptStatus::TakenOver{m->apiId, path};
  }
  return status;
}

}  // namespace tavrin

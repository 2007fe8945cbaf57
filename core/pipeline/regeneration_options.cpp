/*
 * Builds the choices the regeneration dialog lists: ComfyUI endpoints from the settings, the
 * user's custom workflows from the plugin store, and the default image endpoint's id.
 */
#include "core/pipeline/regeneration_options.h"

#include "core/plugins/plugin_store.h"
#include "core/project/settings_store.h"

namespace tavrin {

nlohmann::json regenerationOptions(const SettingsStore& settings, const PluginStore& plugins) {
  using json = nlohmann::json;
  json endpoints = json::array();
  // Only configs whose provider is "comfyui" are offered, each as its id and name.
  for (const auto& c : settings.apiConfigs())
    if (c.provider == "comfyui") endpoints.push_back({{"id", c.id}, {"name", c.name}});
  json workflows = json::array();
  for (const auto& w : plugins.customWorkflows()) workflows.push_back({{"id", w.id}, {"name", w.name}});
  const auto& defaultId = settings.defaultComfyUiImageConfigId();
  return {{"endpoints", std::move(endpoints)},
          {"defaultConfigId", defaultId ? json(*defaultId) : json(nullptr)},
          {"workflows", std::move(workflows)}};
}

}  // namespace tavrin

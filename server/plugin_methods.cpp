#include "server/plugin_methods.h"

#include "core/plugins/plugin_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

MappedWorkflow workflowParam(const json& params) {
  const json& v = requireObject(params, "workflow");
  try {
    return v.get<MappedWorkflow>();
  } catch (const json::exception& e) {
    throw InvalidParams(std::string("workflow does not fit a workflow record: ") + e.what());
  }
}

}  // namespace

void registerPluginMethods(RpcRegistry& rpc, PluginStore& s) {
  rpc.addLoop("plugins.uninstallPlugin", [&s](const json& p) {
    s.uninstallPlugin(requireString(p, "pluginId"));
    return json(nullptr);
  }, "Removes an installed plugin and its record; custom copies stay");
  rpc.addLoop("plugins.addCustomWorkflow", [&s](const json& p) {
    s.addCustomWorkflow(workflowParam(p));
    return json(nullptr);
  }, "Adds a custom workflow record, or replaces the one with the same id");
  rpc.addLoop("plugins.updateDynamicWorkflow", [&s](const json& p) {
    try {
      s.updateDynamicWorkflow(requireString(p, "pluginId"), requireObject(p, "changes"));
    } catch (const json::exception& e) {
      throw InvalidParams(std::string("changes do not fit the plugin record: ") + e.what());
    }
    return json(nullptr);
  }, "Merges fields into an installed plugin's record");
  rpc.addLoop("plugins.removeCustomWorkflow", [&s](const json& p) {
    s.removeCustomWorkflow(requireString(p, "workflowId"));
    return json(nullptr);
  }, "Removes a custom workflow");
  rpc.addLoop("plugins.isInstalled", [&s](const json& p) {
    return json(s.isInstalled(requireString(p, "pluginId")));
  }, "Whether a plugin is installed");
  rpc.addLoop("plugins.getWorkflow", [&s](const json& p) {
    auto w = s.getWorkflow(requireString(p, "workflowId"));
    return w ? json(*w) : json(nullptr);
  }, "A built-in video workflow, installed plugin or custom workflow by id, or null");
}

}  // namespace tavrin

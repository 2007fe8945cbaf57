/*
 * Registers the plugins.* methods, each run on the app loop. Each passes its string or object
 * arguments to the PluginStore, which is captured by reference, and answers null unless the action
 * has a value to give back. A JSON conversion failure, while reading a workflow record or while
 * applying plugin changes, becomes InvalidParams with the library's message appended.
 */
#include "server/plugin_methods.h"

#include "core/plugins/plugin_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

MappedWorkflow workflowParam(const json& params) {
  const json& v = requireObject(params, "workflow");
  try {
    // The object is converted by the library's get; a field of the wrong type throws
    // json::exception, which is caught below.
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
  });
  rpc.addLoop("plugins.addCustomWorkflow", [&s](const json& p) {
    s.addCustomWorkflow(workflowParam(p));
    return json(nullptr);
  });
  rpc.addLoop("plugins.updateDynamicWorkflow", [&s](const json& p) {
    try {
      // The try also covers the store's own use of changes, so a conversion failure inside
      // updateDynamicWorkflow is answered as InvalidParams too.
      s.updateDynamicWorkflow(requireString(p, "pluginId"), requireObject(p, "changes"));
    } catch (const json::exception& e) {
      throw InvalidParams(std::string("changes do not fit the plugin record: ") + e.what());
    }
    return json(nullptr);
  });
  rpc.addLoop("plugins.removeCustomWorkflow", [&s](const json& p) {
    s.removeCustomWorkflow(requireString(p, "workflowId"));
    return json(nullptr);
  });
  rpc.addLoop("plugins.isInstalled", [&s](const json& p) {
    return json(s.isInstalled(requireString(p, "pluginId")));
  });
  rpc.addLoop("plugins.getWorkflow", [&s](const json& p) {
    auto w = s.getWorkflow(requireString(p, "workflowId"));
    // An unknown workflow id answers null, not an error.
    return w ? json(*w) : json(nullptr);
  });
}

}  // namespace tavrin

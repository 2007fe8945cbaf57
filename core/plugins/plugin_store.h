#pragma once
// The plugin store ("plugin-storage"): the installed plugin ids, the records of installed
// plugins and the user's custom workflows, plus the last loaded market catalogue (not kept).
// Actions run on the app loop and publish the exact patch of what they changed.
#include <optional>
#include <string>
#include <vector>

#include "core/persistence/store.h"
#include "core/comfyui/mapped_workflow.h"

namespace tavrin {

class PluginStore : public Store {
 public:
  static constexpr const char* kPersistName = "plugin-storage";
  // Only these survive a restart; the catalogue and its loading state do not.
  static std::vector<std::string> persistedFields() {
    return {"installedPlugins", "dynamicWorkflows", "customWorkflows"};
  }

  PluginStore() : Store(kPersistName) {}

  json snapshot() const override;
  void applyRestored(const json& state) override;

  const std::vector<std::string>& installedPlugins() const { return installedPlugins_; }
  const std::vector<MappedWorkflow>& dynamicWorkflows() const { return dynamicWorkflows_; }
  const std::vector<MappedWorkflow>& customWorkflows() const { return customWorkflows_; }

  // Removes the id and the plugin's record; custom copies made from it stay.
  void uninstallPlugin(const std::string& pluginId);
  // A textual `workflow` is parsed first (Error when it is not JSON: nothing changes). Replaces
  // the custom record with the same id, else appends.
  void addCustomWorkflow(MappedWorkflow record);
  // Lays `changes` over the installed plugin record with that id (its id is kept); a textual
  // `workflow` is parsed first. Throws on a member of the wrong type; nothing changes then.
  void updateDynamicWorkflow(const std::string& pluginId, const json& changes);
  void removeCustomWorkflow(const std::string& workflowId);
  bool isInstalled(const std::string& pluginId) const;
  // A built-in video workflow, else the installed plugin record, else the custom record.
  std::optional<MappedWorkflow> getWorkflow(const std::string& id) const;

  // The store's half of installing a plugin: the id is listed once and the record replaces any
  // installed record with that id (so installing again updates it).
  void putInstalledPlugin(MappedWorkflow record);

 private:
  std::vector<std::string> installedPlugins_;
  std::vector<MappedWorkflow> dynamicWorkflows_;
  std::vector<MappedWorkflow> customWorkflows_;
  json marketPlugins_ = json::array();
  bool isLoading_ = false;
  std::optional<std::string> error_;
};

}  // namespace tavrin

/*
 * Keeps three persisted lists (installed plugin ids, installed plugin records, custom workflow
 * records) and a catalogue, loading flag and error that are not kept. Each action that changes a
 * list turns its change into a list of JSON patch ops and hands them to publish. Records are
 * matched by id with a linear search. A replaced record keeps its position, so a "replace" op can
 * name its index, while a new record goes to the end through the "-" path. Removals that find
 * nothing publish nothing. getWorkflow also looks at the built-in video workflows, which are never
 * stored here.
 */
#include "core/plugins/plugin_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/comfyui/builtin_workflows.h"

namespace tavrin {

namespace {

// Removes every element matching `pred`, adding one "remove" op per element. Ops go from the
// back so each index is still right when the patch is applied in order.
template <class T, class Pred>
void eraseWithOps(std::vector<T>& list, const char* field, Pred pred, json& ops) {
  // Counting down with i-- > 0 visits size-1 down to 0 and ends without wrapping on an empty list.
  // Example: removing "a" from [a, b, a] emits /field/2 and then /field/0. Applied in that order,
  // index 0 still names the first "a".
  for (size_t i = list.size(); i-- > 0;) {
    if (!pred(list[i])) continue;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    ops.push_back(patchOp("remove", fmt::format("/{}/{}", field, i)));
  }
}

// Position of the first record with that id, or -1. Adding or installing replaces a record with
// the same id, so each id appears once per list.
int indexOf(const std::vector<MappedWorkflow>& list, const std::string& id) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].id == id) return static_cast<int>(i);
  return -1;
}

}  // namespace

json PluginStore::snapshot() const {
  return {{"installedPlugins", installedPlugins_},
          {"dynamicWorkflows", dynamicWorkflows_},
          {"customWorkflows", customWorkflows_},
          {"marketPlugins", marketPlugins_},
          {"isLoading", isLoading_},
          {"error", error_ ? json(*error_) : json(nullptr)}};
}

// All three lists are converted before any member is assigned, so a member of the wrong type
// throws and leaves the store as it was. The catalogue, loading flag and error always restart
// empty.
void PluginStore::applyRestored(const json& state) {
  auto installed = state.at("installedPlugins").get<std::vector<std::string>>();
  auto dynamic = state.at("dynamicWorkflows").get<std::vector<MappedWorkflow>>();
  auto custom = state.at("customWorkflows").get<std::vector<MappedWorkflow>>();
  installedPlugins_ = std::move(installed);
  dynamicWorkflows_ = std::move(dynamic);
  customWorkflows_ = std::move(custom);
  marketPlugins_ = json::array();
  isLoading_ = false;
  error_.reset();
}

void PluginStore::uninstallPlugin(const std::string& pluginId) {
  // Only the installed ids and records are searched; customWorkflows_ is not touched.
  json ops = json::array();
  eraseWithOps(installedPlugins_, "installedPlugins",
               [&](const std::string& id) { return id == pluginId; }, ops);
  eraseWithOps(dynamicWorkflows_, "dynamicWorkflows",
               [&](const MappedWorkflow& w) { return w.id == pluginId; }, ops);
  if (!ops.empty()) publish(std::move(ops));
}

void PluginStore::addCustomWorkflow(MappedWorkflow record) {
  // Parsing runs before the lookup and before any assignment, so text that fails to parse changes
  // nothing and publishes nothing.
  record.workflow = parseWorkflowText(record.workflow);
  const int i = indexOf(customWorkflows_, record.id);
  if (i >= 0) {
    customWorkflows_[i] = std::move(record);
    publish(json::array({patchOp("replace", fmt::format("/customWorkflows/{}", i), customWorkflows_[i])}));
  } else {
    customWorkflows_.push_back(std::move(record));
    publish(json::array({patchOp("add", "/customWorkflows/-", customWorkflows_.back())}));
  }
}

void PluginStore::updateDynamicWorkflow(const std::string& pluginId, const json& changes) {
  const int i = indexOf(dynamicWorkflows_, pluginId);
  if (i < 0 || !changes.is_object()) return;
  // The merge is done in JSON: the record is serialised, the changes are laid over it and the
  // result is converted back. That final conversion is what throws on a mistyped member, and it
  // runs before dynamicWorkflows_[i] is assigned. Skipping "id" keeps the lookup key fixed.
  json merged = dynamicWorkflows_[i];
  for (auto& [k, v] : changes.items())
    if (k != "id") merged[k] = k == "workflow" ? parseWorkflowText(v) : v;
  dynamicWorkflows_[i] = merged.get<MappedWorkflow>();
  publish(json::array({patchOp("replace", fmt::format("/dynamicWorkflows/{}", i), dynamicWorkflows_[i])}));
}

void PluginStore::removeCustomWorkflow(const std::string& workflowId) {
  json ops = json::array();
  eraseWithOps(customWorkflows_, "customWorkflows",
               [&](const MappedWorkflow& w) { return w.id == workflowId; }, ops);
  if (!ops.empty()) publish(std::move(ops));
}

bool PluginStore::isInstalled(const std::string& pluginId) const {
  return std::find(installedPlugins_.begin(), installedPlugins_.end(), pluginId) !=
         installedPlugins_.end();
}

std::optional<MappedWorkflow> PluginStore::getWorkflow(const std::string& id) const {
  // Built-ins are checked first, so a stored record that has a built-in's id is never returned for
  // that id. Only id, name, workflow, fps and formula are copied, so mappings and mode stay unset.
  if (auto builtin = findBuiltinVideoWorkflow(id)) {
    MappedWorkflow w;
    w.id = std::move(builtin->id);
    w.name = std::move(builtin->name);
    w.workflow = std::move(builtin->workflow);
    w.fps = builtin->fps;
    w.formula = std::move(builtin->formula);
    return w;
  }
  // An installed record wins over a custom record with the same id.
  if (int i = indexOf(dynamicWorkflows_, id); i >= 0) return dynamicWorkflows_[i];
  if (int i = indexOf(customWorkflows_, id); i >= 0) return customWorkflows_[i];
  return std::nullopt;
}

void PluginStore::putInstalledPlugin(MappedWorkflow record) {
  json ops = json::array();
  // The id is added only when it is missing, so reinstalling never lists it twice. The record is
  // always either replaced or appended, so ops is never empty and publish always runs.
  if (!isInstalled(record.id)) {
    installedPlugins_.push_back(record.id);
    ops.push_back(patchOp("add", "/installedPlugins/-", record.id));
  }
  const int i = indexOf(dynamicWorkflows_, record.id);
  if (i >= 0) {
    dynamicWorkflows_[i] = std::move(record);
    ops.push_back(patchOp("replace", fmt::format("/dynamicWorkflows/{}", i), dynamicWorkflows_[i]));
  } else {
    dynamicWorkflows_.push_back(std::move(record));
    ops.push_back(patchOp("add", "/dynamicWorkflows/-", dynamicWorkflows_.back()));
  }
  publish(std::move(ops));
}

}  // namespace tavrin

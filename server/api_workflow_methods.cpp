/*
 * Registers the apiWorkflow and apiMapping bridge methods. Collection and mapping handlers run on
 * the loop: they check params with the require helpers and pass them to the stores. Test runs are
 * registered as jobs and kept in a shared `RunningTests` table by run id, so the loop-side cancel
 * can find them. Errors from reading record-shaped params are turned into InvalidParams by
 * `asParams`. The handlers hold the stores and the event bus by reference, so these must outlive
 * the registry's handlers.
 */
#include "server/api_workflow_methods.h"

#include <map>
#include <memory>
#include <optional>
#include <mutex>

#include "core/base/event_bus.h"
#include "core/base/uuid.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_engine.h"
#include "core/api_workflow/api_workflow_store.h"
#include "core/api_workflow/function_catalogue.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// Test runs in progress, by run id, so apiWorkflow.cancel can reach them from the loop.
class RunningTests {
 public:
  // `emplace` never overwrites, so false means a run with this id is already listed.
  bool add(const std::string& runId, const CancelSource& source) {
    std::lock_guard lock(mutex_);
    return runs_.emplace(runId, source).second;
  }
  void remove(const std::string& runId) {
    std::lock_guard lock(mutex_);
    runs_.erase(runId);
  }
  // False when the id is not listed, for example after the run ended, or when the source's own
  // cancel returns false.
  bool cancel(const std::string& runId) {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(runId);
    return it != runs_.end() && it->second.cancel();
  }

 private:
  // The table is shared by running jobs and by the loop-side cancel, so every access takes this
  // lock.
  std::mutex mutex_;
  std::map<std::string, CancelSource> runs_;
};

// An id that may be absent or null (the root, no selection).
std::optional<std::string> optionalId(const json& params, const char* name) {
  // Absent or null gives no id; any other value must be a string.
  if (!params.contains(name) || params[name].is_null()) return std::nullopt;
  return requireString(params, name);
}

const json& requireArray(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  if (!v.is_array()) throw InvalidParams(std::string("Parameter ") + name + " must be a list");
  return v;
}

// Record params that do not fit the record are the caller's mistake, not a failure.
template <class F>
auto asParams(const char* what, F&& fn) {
  // Only json exceptions are rewrapped. InvalidParams thrown by the require helpers inside `fn`
  // passes through unchanged.
  try {
    return fn();
  } catch (const json::exception& e) {
    throw InvalidParams(std::string(what) + " does not fit: " + e.what());
  }
}

void registerCollectionMethods(RpcRegistry& rpc, ApiWorkflowStore& s) {
  rpc.addLoop("apiWorkflow.loadWorkflows", [&s](const json&) {
    s.loadWorkflows();
    return json(nullptr);
  });
  rpc.addLoop("apiWorkflow.saveWorkflow", [&s](const json& p) {
    ApiWorkflowItem item = asParams("workflow", [&] {
      return apiWorkflowItemFromJson(requireObject(p, "workflow"), 0);
    });
    return json(s.saveWorkflow(std::move(item)));
  });
  rpc.addLoop("apiWorkflow.createFolder", [&s](const json& p) {
    return json{{"itemId", s.createFolder(requireString(p, "name"), optionalId(p, "parentId"))}};
  });
  rpc.addLoop("apiWorkflow.deleteItem", [&s](const json& p) {
    s.deleteItem(requireString(p, "itemId"));
    return json(nullptr);
  });
  rpc.addLoop("apiWorkflow.renameItem", [&s](const json& p) {
    s.renameItem(requireString(p, "itemId"), requireString(p, "name"));
    return json(nullptr);
  });
  rpc.addLoop("apiWorkflow.moveItem", [&s](const json& p) {
    s.moveItem(requireString(p, "itemId"), optionalId(p, "parentId"));
    return json(nullptr);
  });
  rpc.addLoop("apiWorkflow.importItem", [&s](const json& p) {
    // The lambda returns 0 only so that `asParams` has a value to return; the value is dropped.
    asParams("item", [&] {
      s.importItem(requireObject(p, "item"));
      return 0;
    });
    return json(nullptr);
  });
  rpc.addLoop("apiWorkflow.setCurrentWorkflowId", [&s](const json& p) {
    s.setCurrentWorkflowId(requireTextOrNull(p, "workflowId"));
    return json(nullptr);
  });
  rpc.addLoop("apiWorkflow.getItemPath", [&s](const json& p) {
    return json(s.getItemPath(requireString(p, "itemId")));
  });
}

void registerRunMethods(RpcRegistry& rpc, EventBus& events) {
  // Shared by the execute and cancel handlers, which keeps the table alive as long as either
  // handler exists.
  auto running = std::make_shared<RunningTests>();
  rpc.addJob("apiWorkflow.execute", [running, &events](const json& p, const CancelToken& connection) {
    const json& nodes = requireArray(p, "nodes");
    const json& edges = requireArray(p, "edges");
    // Missing or null inputs become an empty object; any other value must be an object.
    const json inputs = p.contains("inputs") && !p["inputs"].is_null() ? requireObject(p, "inputs")
                                                                       : json::object();
    // The caller may choose the run id so it can match status events and cancel; otherwise a new
    // one is made.
    const std::string runId = optionalString(p, "runId", newUuid());
    CancelSource source;
    // A run id already in progress is refused before anything runs.
    if (!running->add(runId, source)) throw InvalidParams("A run with this runId is in progress");
    // When the calling connection goes away, this run is cancelled too. The registration is held
    // in `onGone` until the handler returns.
    auto onGone = connection.onCancel([source]() mutable { source.cancel(); });
    ApiRunResult result = executeApiWorkflow(
        nodes, edges, inputs,
        [&events, &runId](const std::string& nodeId, const std::string& state, const json& value,
                          const std::string& error) {
          // Every node status report becomes one app event, tagged with this run's id.
          events.emit(kApiWorkflowStatusEvent, {{"runId", runId},
                                                {"nodeId", nodeId},
                                                {"state", state},
                                                {"result", value},
                                                {"error", error}});
        },
        source.token());
    // Removed once the run returns, so the id can be reused and a later cancel answers false.
    running->remove(runId);
    json answer = result;
    // The id is added to the answer, so a caller that let the server choose it learns what it was.
    answer["runId"] = runId;
    return answer;
  });
  rpc.addLoop("apiWorkflow.cancel", [running](const json& p) {
    return json{{"cancelled", running->cancel(requireString(p, "runId"))}};
  });
}

void registerMappingMethods(RpcRegistry& rpc, ApiMappingStore& m) {
  rpc.addLoop("apiMapping.loadMappings", [&m](const json&) {
    m.loadMappings();
    return json(nullptr);
  });
  rpc.addLoop("apiMapping.saveMapping", [&m](const json& p) {
    const std::string functionId = requireString(p, "functionId");
    const json& mapping = requireObject(p, "mapping");
    // A mapping that does not fit is reported as the caller's mistake, not as a failure.
    return json(asParams("mapping", [&] { return m.saveMapping(functionId, mapping); }));
  });
  rpc.addLoop("apiMapping.catalogue", [](const json&) {
    json labels = json::object();
    // The variable labels are copied into a JSON object keyed by variable name.
    for (const auto& [name, label] : variableLabels()) labels[name] = label;
    return json{{"functions", functionCatalogue()}, {"variableLabels", labels}};
  });
}

}  // namespace

void registerApiWorkflowMethods(RpcRegistry& rpc, ApiWorkflowStore& workflows,
                                ApiMappingStore& mappings, EventBus& events) {
  registerCollectionMethods(rpc, workflows);
  registerRunMethods(rpc, events);
  registerMappingMethods(rpc, mappings);
}

}  // namespace tavrin

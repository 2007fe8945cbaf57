#pragma once
// Runs an API workflow: input variables, value nodes, HTTP requests built from templates
// (optionally polling an asynchronous job until it finishes) and an output node that extracts
// named results. A run is one straight pass on the calling thread (a job-pool thread): every
// request goes out through native::http_request, every wait wakes at once on a cancel.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"

namespace tavrin {

// The message of a workflow run the user cancelled.
inline constexpr const char* kWorkflowCancelled = "用户取消了操作";

using json = nlohmann::json;

// (node id, "running" | "success" | "error", result, error text). Request headers, sensitive
// query parameters and secret values in the result are masked. Called on the run's thread.
using NodeStatusCallback = std::function<void(const std::string& nodeId, const std::string& state,
                                              const json& result, const std::string& error)>;

struct ApiRunResult {
  bool success = false;
  json data = json::object();  // output mapping name → value
  json rawResponse;            // what the output node read from its source; null when none
  std::string error;
  std::vector<std::string> logs;  // "[HH:MM:SS] message", credentials masked
};

void to_json(json& j, const ApiRunResult& r);

// Never throws: every failure, cancellation included ("用户取消了操作", "轮询已取消"), comes back
// in the result.
ApiRunResult executeApiWorkflow(const json& nodes, const json& edges, const json& inputs,
                                const NodeStatusCallback& onStatus = {},
                                const CancelToken& cancel = {});

}  // namespace tavrin

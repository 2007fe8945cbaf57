#pragma once
// The request node of an API workflow: builds the request from its templates, sends it, polls
// an asynchronous job when told to, and puts the answer into the run context.
#include <string>
#include <utility>
#include <vector>

#include "core/api_workflow/api_workflow_run.h"

namespace tavrin {

// Throws RunFailure, or CancelledError with the run's cancellation text.
void runRequestNode(ApiWorkflowRun& run, const RunNode& node);

// application/x-www-form-urlencoded text of the fields, in order.
std::string formUrlEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace tavrin

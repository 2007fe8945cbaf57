#pragma once
// Bridge methods of the API designer: apiWorkflow.<action> for the workflow collection and
// test runs, apiMapping.<action> for the function mappings and the function catalogue.
//
// A test run (apiWorkflow.execute) answers with the run result once it ends; meanwhile each
// node's status arrives as the app event "api-workflow-status" {runId, nodeId, state, result,
// error}. apiWorkflow.cancel {runId} stops it, and so does the calling connection going away.
namespace tavrin {

class ApiMappingStore;
class ApiWorkflowStore;
class EventBus;
class RpcRegistry;

inline constexpr const char* kApiWorkflowStatusEvent = "api-workflow-status";

void registerApiWorkflowMethods(RpcRegistry& rpc, ApiWorkflowStore& workflows,
                                ApiMappingStore& mappings, EventBus& events);

}  // namespace tavrin

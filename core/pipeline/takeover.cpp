/*
 * Reports whether a system function is taken over by an API workflow: null when the function has
 * no mapping or its mapping does not take over, otherwise an object whose workflowPath is the
 * workflow's item path, or null when that workflow is gone.
 */
#include "core/pipeline/takeover.h"

#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow_store.h"

namespace tavrin {

nlohmann::json takeover(const ApiMappingStore& mappings, const ApiWorkflowStore& workflows, const char* functionId) {
  const auto mapping = mappings.getMapping(functionId);
  if (!mapping || !mapping->takesOver()) return nullptr;
  if (!workflows.getWorkflowById(mapping->apiId)) return {{"workflowPath", nullptr}};
  return {{"workflowPath", workflows.getItemPath(mapping->apiId)}};
}

}  // namespace tavrin

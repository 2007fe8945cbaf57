#pragma once
// Whether an enabled API workflow takes a system function over, as the shot editor's tabs show
// it (defined with the frame options).
#include <nlohmann/json.hpp>

namespace tavrin {

class ApiMappingStore;
class ApiWorkflowStore;

// null when no enabled mapping names a workflow for functionId; else {workflowPath: text | null},
// the path being null when the mapped workflow no longer exists.
nlohmann::json takeover(const ApiMappingStore& mappings, const ApiWorkflowStore& workflows, const char* functionId);

}  // namespace tavrin

#pragma once
// Runs a mapped API workflow in place of the language model for a system function
// ("storyboard_text", "reverse_prompt", ...): same call and answer as the language-model
// provider's generateScript, so the provider factory can hand out either. The mapping says
// which system parameters feed which workflow input variables.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/api_workflow.h"
#include "core/llm/script_generator.h"

namespace tavrin {

class ApiWorkflowStore;
class Scheduler;

// Finds a workflow by id from a job thread; with `reload` the collection is read again first.
using WorkflowFinder =
    std::function<std::optional<ApiWorkflowItem>(const std::string& apiId, bool reload)>;

// A finder that reads the collection store on its app loop and waits for the answer. Must not
// be called on the loop from inside a loop task that the answer would have to wait behind.
WorkflowFinder workflowFinderOnLoop(Scheduler& loop, ApiWorkflowStore& store);

// The project's frame size behind `project_width` / `project_height`.
std::pair<int, int> projectSizeForRatio(const std::string& aspectRatio);

class ApiDesignerProvider : public ScriptGenerator {
 public:
  // `projectAspectRatio`: the open project's ratio, empty when it has none ("9:16" is used).
  ApiDesignerProvider(ApiMapping mapping, WorkflowFinder findWorkflow,
                      std::string projectAspectRatio);

  // Throws Error("Mapped API Workflow not found: …"), the run's error (or "Workflow execution
  // failed"), "Workflow did not return expected output '…'", or CancelledError with the
  // run's cancellation text. `model` is ignored: the workflow decides.
  std::string generateScript(const std::string& prompt, const std::string& model,
                             const CancelToken& signal,
                             const std::vector<std::string>& images = {},
                             const std::optional<std::string>& originalContent = std::nullopt) const override;

  const ApiMapping& mapping() const { return mapping_; }

 private:
  nlohmann::json buildInputs(const std::string& prompt, const std::vector<std::string>& images,
                             const std::optional<std::string>& originalContent) const;

  ApiMapping mapping_;
  WorkflowFinder findWorkflow_;
  std::string aspectRatio_;
};

}  // namespace tavrin

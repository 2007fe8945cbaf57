#pragma once
// Hands out the provider that does a system function: the language model of an API
// configuration, or the API workflow the user mapped onto the function; and the ComfyUI
// provider for image configurations.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/api_workflow/api_designer_provider.h"
#include "core/comfyui/comfyui_provider.h"
#include "core/llm/script_generator.h"

namespace tavrin {

class ApiMappingStore;
class PluginStore;
class Scheduler;
struct ApiConfig;

class ProviderFactory {
 public:
  struct Deps {
    Scheduler& loop;
    const ApiMappingStore& mappings;  // read on the loop
    WorkflowFinder findApiWorkflow;
    // The open project's picture ratio, "" when none (read on the loop).
    std::function<std::string()> projectAspectRatio;
    // Everything a ComfyUI run needs; findWorkflow may be left empty.
    ComfyUIProvider::Services comfy;
  };

  explicit ProviderFactory(Deps deps);

  // The API Designer Provider when `functionId` is taken over by a workflow, else the language
  // model of `config`; throws Error naming the setting to change when `config` is not a chat
  // endpoint (isChatProvider). Call on the loop.
  std::shared_ptr<const ScriptGenerator> getScriptProvider(
      const ApiConfig& config, const std::string& functionId = "storyboard_text") const;

  // A ComfyUI provider for a "comfyui" configuration; throws Error otherwise.
  std::shared_ptr<ComfyUIProvider> getImageProvider(const ApiConfig& config) const;

 private:
  Deps deps_;
};

// Finds a stored ComfyUI workflow (built-in video graphs, installed plugins, custom ones) from
// any thread by reading the plugin store on its loop.
std::function<std::optional<MappedWorkflow>(const std::string&)> pluginWorkflowFinderOnLoop(
    Scheduler& loop, const PluginStore& plugins);

}  // namespace tavrin

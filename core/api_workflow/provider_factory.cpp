/*
 * Chooses the object that carries out a system function. A user mapping that takes the function
 * over always wins. Otherwise only a chat-capable configuration yields a language-model provider,
 * and any other kind throws an error naming the setting to change. Image work goes to ComfyUI
 * configurations only. The workflow-finder helper makes reads of the plugin store from other
 * threads go through the store's loop.
 */
#include "core/api_workflow/provider_factory.h"

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/plugins/plugin_store.h"
#include "core/project/api_config.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/llm/script_provider.h"

namespace tavrin {

ProviderFactory::ProviderFactory(Deps deps) : deps_(std::move(deps)) {}

std::shared_ptr<const ScriptGenerator> ProviderFactory::getScriptProvider(const ApiConfig& config,
                                                                         const std::string& functionId) const {
  // The mapping is checked before the configuration's provider, so a takeover works even when the
  // configured endpoint is not a chat endpoint.
  const std::optional<ApiMapping> mapping = deps_.mappings.getMapping(functionId);
  if (mapping && mapping->takesOver()) {
    log::info("[ProviderFactory] Using API Designer Provider for " + functionId);
    // The ratio is read once here and fixed in the new provider. It is empty when no callback was
    // supplied.
    const std::string ratio = deps_.projectAspectRatio ? deps_.projectAspectRatio() : std::string();
    return std::make_shared<ApiDesignerProvider>(*mapping, deps_.findApiWorkflow, ratio);
  }
  if (!isChatProvider(config.provider)) {
    // Sent anyway, a ComfyUI server or a webhook answers with something that reads like a
    // missing key; say what is really wrong and where to change it.
    const char* choice = functionId == "reverse_prompt" ? "提示词反推" : "分镜脚本接口";
    throw Error(fmt::format(
        "“{}”是 {} 接口，不是语言模型接口，不能用于“{}”：请在 系统设置 → API 配置 → 功能接口 中为"
        "“{}”选择一个 OpenAI 兼容、火山引擎或云雾接口",
        config.name, config.provider.empty() ? "未知类型" : config.provider, choice, choice));
  }
  return std::make_shared<ScriptProvider>(config);
}

std::shared_ptr<ComfyUIProvider> ProviderFactory::getImageProvider(const ApiConfig& config) const {
  if (config.provider != "comfyui")
    throw Error("Provider " + config.provider + " not fully migrated to Provider Adapter pattern yet.");
  // deps_.comfy is copied into each new provider.
  return std::make_shared<ComfyUIProvider>(config, deps_.comfy);
}

std::function<std::optional<MappedWorkflow>(const std::string&)> pluginWorkflowFinderOnLoop(
    Scheduler& loop, const PluginStore& plugins) {
  // The lambda keeps references to the loop and the store, so both must outlive the returned
  // function. The id is captured by value in the inner task, so it stays valid while the task
  // waits on the loop.
  return [&loop, &plugins](const std::string& id) {
    return invokeOnLoop(loop, [&plugins, id] { return plugins.getWorkflow(id); });
  };
}

}  // namespace tavrin

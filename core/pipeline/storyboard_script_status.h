#pragma once
// Whether storyboard scripts can be asked for and who writes them: the chapter editor refuses
// to start without a storyboard endpoint ("配置缺失"), and both storyboard entries show the API
// workflow that took "storyboard_text" over ("已接管: " and its place in the workflow tree).
// The storyboard store keeps it current for the screens.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tavrin {

class ApiMappingStore;
class ApiWorkflowStore;
class SettingsStore;

struct StoryboardScriptStatus {
  struct TakenOver {
    std::string apiId;
    std::optional<std::string> path;  // where it sits in the workflow tree; nothing when gone
    bool operator==(const TakenOver&) const = default;
  };
  bool configured = false;  // `scriptConfigId` names an endpoint
  std::optional<TakenOver> takenOver;
  bool operator==(const StoryboardScriptStatus&) const = default;
};

// {configured, takenOver: null | {apiId, path: text | null}}
nlohmann::json toJson(const StoryboardScriptStatus& status);

// The status as the three stores have it now.
StoryboardScriptStatus storyboardScriptStatus(const SettingsStore& settings, const ApiMappingStore& mappings,
                                              const ApiWorkflowStore& workflows);

}  // namespace tavrin

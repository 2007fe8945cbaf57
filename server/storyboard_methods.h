#pragma once
// Bridge methods of the storyboard store: storyboard.<action> with the store's own action
// names. storyboard.generateStoryboard answers when its generation ends.
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

class RpcRegistry;
class StoryboardStore;

// What the chapter editor needs before it starts a generation: whether a storyboard endpoint
// is chosen ("配置缺失" otherwise), and the API workflow that took "storyboard_text" over.
struct StoryboardScriptStatus {
  struct TakenOver {
    std::string apiId;
    std::optional<std::string> path;  // where it sits in the workflow tree; nothing when gone
  };
  bool configured = false;
  std::optional<TakenOver> takenOver;
};

// `scriptStatus` is called on the app loop.
void registerStoryboardMethods(RpcRegistry& rpc, StoryboardStore& store,
                               std::function<StoryboardScriptStatus()> scriptStatus);

}  // namespace tavrin

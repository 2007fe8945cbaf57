#pragma once
// Bridge methods of the storyboard store: storyboard.<action> with the store's own action
// names. storyboard.generateStoryboard answers when its generation ends.
namespace tavrin {

class RpcRegistry;
class StoryboardStore;

void registerStoryboardMethods(RpcRegistry& rpc, StoryboardStore& store);

}  // namespace tavrin

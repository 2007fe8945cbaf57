#pragma once
// Bridge methods of the project store: story.<action> with the store's own action names.
namespace tavrin {

class HomeStore;
class RpcRegistry;
class StoryStore;

void registerStoryMethods(RpcRegistry& rpc, StoryStore& stories);
// home.<action>: the home page's remembered choices.
void registerHomeMethods(RpcRegistry& rpc, HomeStore& home);

}  // namespace tavrin

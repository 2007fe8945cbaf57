#pragma once
// Bridge methods of the project store: story.<action> with the store's own action names.
namespace tavrin {

class RpcRegistry;
class StoryStore;

void registerStoryMethods(RpcRegistry& rpc, StoryStore& stories);

}  // namespace tavrin

#pragma once
// Bridge methods of a frame's camera setting: frames.setCamera, frames.turnCamera and
// frames.resetCamera, each answering the setting after the change.
namespace tavrin {

class RpcRegistry;
class StoryboardStore;

void registerCameraMethods(RpcRegistry& rpc, StoryboardStore& storyboard);

}  // namespace tavrin

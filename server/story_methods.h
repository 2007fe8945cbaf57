#pragma once
// Bridge methods of the project store: story.<action> with the store's own action names.
namespace tavrin {

class HomeStore;
class ProjectSwitcher;
class RpcRegistry;
class StoryStore;

// story.openProject and story.returnHome go through `switcher`, which saves first.
void registerStoryMethods(RpcRegistry& rpc, StoryStore& stories, ProjectSwitcher& switcher);
// home.<action>: the home page's remembered choices.
void registerHomeMethods(RpcRegistry& rpc, HomeStore& home);

}  // namespace tavrin

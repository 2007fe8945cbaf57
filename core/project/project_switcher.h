#pragma once
// Leaving the open project, for another one or for the home page: every store is written first,
// behind the saving overlay ("app-saving-start" with the message, then "app-saving-end"), and
// only then is the project switched. A save that fails keeps the user where the unsaved work
// is, with the notice "保存失败". Opening a project from the home page has nothing to save.
#include <functional>
#include <optional>
#include <string>

namespace tavrin {

class EventBus;
class StoryStore;

class ProjectSwitcher {
 public:
  // Writes every store and then calls back on the loop with whether all writes succeeded and
  // the first failure's text.
  using SaveAll = std::function<void(std::function<void(bool ok, std::string firstError)>)>;
  // Called on the loop once the action has ended: whether the project asked for is now open.
  using Done = std::function<void(bool switched)>;

  ProjectSwitcher(StoryStore& stories, EventBus& events, SaveAll saveAll);

  // Opens an existing project ("正在切换项目..." while another one is saved); the open project
  // itself changes nothing. Throws Error for a project that does not exist.
  void openProject(const std::string& storyId, Done done = {});
  // Saves and goes to the home page ("正在保存并返回主页..."); nothing to do there already.
  void returnHome(Done done = {});

 private:
  void saveThenOpen(const char* message, const std::optional<std::string>& storyId, Done done);

  StoryStore& stories_;
  EventBus& events_;
  SaveAll saveAll_;
};

}  // namespace tavrin

/*
 * Decides whether leaving the open project needs a save first. The same project, or no project
 * open, answers done(true) at once with no event. Otherwise saveThenOpen shows the saving overlay,
 * runs saveAll_, and changes the current story only inside its callback. Because the save is
 * asynchronous, the target project is checked again there.
 */
#include "core/project/project_switcher.h"

#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/log.h"
#include "core/project/story_store.h"

namespace tavrin {

ProjectSwitcher::ProjectSwitcher(StoryStore& stories, EventBus& events, SaveAll saveAll)
    : stories_(stories), events_(events), saveAll_(std::move(saveAll)) {}

void ProjectSwitcher::openProject(const std::string& storyId, Done done) {
  // Checked before any overlay or save, so a missing id throws with nothing emitted.
  if (!stories_.findStory(storyId)) throw Error("Project not found: " + storyId);
  if (stories_.currentStoryId() == storyId) {
    if (done) done(true);
    return;
  }
  if (!stories_.currentStoryId()) {
    stories_.setCurrentStory(storyId);
    if (done) done(true);
    return;
  }
  saveThenOpen("正在切换项目...", storyId, std::move(done));
}

void ProjectSwitcher::returnHome(Done done) {
  if (!stories_.currentStoryId()) {
    if (done) done(true);
    return;
  }
  saveThenOpen("正在保存并返回主页...", std::nullopt, std::move(done));
}

void ProjectSwitcher::saveThenOpen(const char* message, const std::optional<std::string>& storyId, Done done) {
  events_.emit("app-saving-start", {{"message", message}});
  // The lambda captures this, so the switcher must outlive a save in flight; storyId is captured
  // by value, not as the caller's reference.
  saveAll_([this, storyId, done = std::move(done)](bool ok, const std::string& error) {
    events_.emit("app-saving-end");
    if (!ok) {
      log::error("[MainLayout] Failed to save before leaving the project: " + error);
      events_.notice("保存失败", error, "destructive");
      if (done) done(false);
      return;
    }
    // The project may have been deleted while the stores were written.
    if (storyId && !stories_.findStory(*storyId)) {
      if (done) done(false);
      return;
    }
    // A nullopt storyId comes from returnHome and leaves no project current.
    stories_.setCurrentStory(storyId);
    if (done) done(true);
  });
}

}  // namespace tavrin

/*
 * Fills the project-side callbacks of a StoryboardContext with lambdas that capture the StoryStore
 * by reference, so each call looks the story up again and reads the store's state at that moment.
 * Every lookup answers nullopt when the project or chapter is unknown.
 */
#include "core/pipeline/storyboard_context.h"

#include "core/project/story_store.h"

namespace tavrin {

namespace {

// Pushes all ids of one level before descending into each child list in turn; e.g. chapters A
// (child A1) and B give A, B, A1.
void collectChapterIds(const std::vector<Chapter>& chapters, std::vector<std::string>& out) {
  for (const auto& c : chapters) out.push_back(c.id);
  for (const auto& c : chapters) collectChapterIds(c.children, out);
}

}  // namespace

void useProjectStore(StoryboardContext& context, StoryStore& stories) {
  context.projectOfChapter = [&stories](const std::string& chapterId) -> std::optional<std::string> {
    const Story* story = stories.findStoryOfChapter(chapterId);
    return story ? std::optional(story->id) : std::nullopt;
  };
  context.chapterIds = [&stories](const std::string& projectId) -> std::optional<std::vector<std::string>> {
    const Story* story = stories.findStory(projectId);
    if (!story) return std::nullopt;
    std::vector<std::string> ids;
    collectChapterIds(story->chapters, ids);
    return ids;
  };
  context.firstChapterId = [&stories](const std::string& projectId) -> std::optional<std::string> {
    const Story* story = stories.findStory(projectId);
    if (!story || story->chapters.empty()) return std::nullopt;
    // Only the first top-level chapter counts, never a nested one.
    return story->chapters.front().id;
  };
  context.coverUrl = [&stories](const std::string& projectId) -> std::optional<std::string> {
    const Story* story = stories.findStory(projectId);
    return story ? story->coverUrl : std::nullopt;
  };
  context.setCoverUrl = [&stories](const std::string& projectId, const std::string& url) {
    stories.updateStory(projectId, {{"coverUrl", url}});
  };
}

}  // namespace tavrin

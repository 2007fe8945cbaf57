#pragma once
// The project store ("story-storage"): every project with its chapter tree, the open project
// and chapter, and the chapter last selected in each project. Actions run on the app loop and
// publish the exact patch of what they changed.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/persistence/store.h"
#include "core/project/story.h"

namespace tavrin {

class Clock;
class ProjectFolders;

struct NewStory {
  std::string title;
  std::string description;
  std::string aspectRatio = "9:16";
  std::string type = "realistic";
  std::string stylePrompt;
};

class StoryStore : public Store {
 public:
  static constexpr const char* kPersistName = "story-storage";
  static constexpr const char* kStoreFile = "stories";

  // `folders` may be null (tests of the rules alone); then no folder or file is touched.
  StoryStore(Clock& clock, const ProjectFolders* folders);

  json snapshot() const override;
  // The projects without their chapters' text (the home page shows a chapter count): a
  // fingerprint of it costs the same however long the chapters are.
  json drawnState() const override;
  void applyRestored(const json& state) override;

  // Wired by the application: `updateChapter` asks for every store to be flushed.
  std::function<void()> requestSaveAll;

  const std::vector<Story>& stories() const { return stories_; }
  const std::optional<std::string>& currentStoryId() const { return currentStoryId_; }
  const std::optional<std::string>& currentChapterId() const { return currentChapterId_; }
  const Story* findStory(const std::string& id) const;
  // The project holding the chapter at any depth, or null.
  const Story* findStoryOfChapter(const std::string& chapterId) const;

  // Throws Error("Project name already exists") when a title matches case-insensitively.
  const Story& createStory(const NewStory& fields);
  void updateStory(const std::string& storyId, const json& changes);
  void deleteStory(const std::string& storyId);
  void setCurrentStory(const std::optional<std::string>& storyId);
  // Returns the new chapter's id (empty when the project does not exist).
  std::string createChapter(const std::string& storyId, const std::string& title,
                            const std::optional<std::string>& parentId = std::nullopt);
  void updateChapter(const std::string& storyId, const std::string& chapterId, const json& changes);
  void deleteChapter(const std::string& storyId, const std::string& chapterId);
  void setCurrentChapter(const std::optional<std::string>& chapterId);
  void importNovel(const std::string& storyId, const std::string& title, const std::string& text);

  // True when some project's title equals `title` in lower case.
  bool titleTaken(const std::string& title) const;

 private:
  static Story sampleStory(int64_t now);
  int storyIndex(const std::string& id) const;
  void writeProjectFile(const Story& story) const;
  void ensureFolders(const std::string& storyId) const;

  Clock& clock_;
  const ProjectFolders* folders_;
  std::vector<Story> stories_;
  std::optional<std::string> currentStoryId_ = "1";
  std::optional<std::string> currentChapterId_ = "c1";
  std::map<std::string, std::string> lastChapterIdByStory_;
  double generationProgress_ = 0;
};

// Lower case of ASCII and of the Latin, Greek and Cyrillic letters that have a case.
std::string lowerCase(const std::string& text);

}  // namespace tavrin

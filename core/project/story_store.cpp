/*
 * Keeps the list of projects with their chapter trees, the current project and chapter, and the
 * last chapter chosen in each project. Each mutation changes the in-memory state, queues the
 * project file through ProjectFolders when folders are set, and publishes JSON patch ops whose
 * pointers follow the snapshot() layout. Chapters are found as index paths by findChapterPath;
 * chapterAt and chapterPointer turn one path into a reference and a pointer, so a path has to be
 * used before the tree it indexes is changed. The constructor seeds one sample project, which
 * applyRestored replaces along with all other state.
 */
#include "core/project/story_store.h"

#include <fmt/format.h>

#include <locale>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/project/project_folders.h"
#include "core/project/style_presets.h"

namespace tavrin {

namespace {


// Index path of a chapter in a tree: {i} for a top-level chapter, {i, j, ...} below.
bool findChapterPath(const std::vector<Chapter>& list, const std::string& id, std::vector<size_t>& path) {
  // Depth first: each index is pushed before it is tested and popped on a miss, so on success the
  // path runs from the top level down to the chapter, and on failure it returns to the length it
  // had on entry.
  for (size_t i = 0; i < list.size(); ++i) {
    path.push_back(i);
    if (list[i].id == id || findChapterPath(list[i].children, id, path)) return true;
    path.pop_back();
  }
  return false;
}

Chapter& chapterAt(std::vector<Chapter>& list, const std::vector<size_t>& path) {
  // The path must be non-empty and valid for the tree as it is now.
  Chapter* c = &list[path[0]];
  for (size_t k = 1; k < path.size(); ++k) c = &c->children[path[k]];
  return *c;
}

std::string chapterPointer(size_t storyIndex, const std::vector<size_t>& path) {
  // Example: story 2, path {1, 0} gives "/stories/2/chapters/1/children/0".
  std::string p = fmt::format("/stories/{}/chapters/{}", storyIndex, path[0]);
  for (size_t k = 1; k < path.size(); ++k) p += fmt::format("/children/{}", path[k]);
  return p;
}

// True for the chapter itself or any descendant.
bool containsChapter(const Chapter& c, const std::string& id) {
  if (c.id == id) return true;
  for (const auto& child : c.children)
    if (containsChapter(child, id)) return true;
  return false;
}

}  // namespace

std::string lowerCase(const std::string& text) {
  // Built once; when the "C.UTF-8" locale cannot be created the classic locale is used instead.
  static const std::locale utf8 = [] {
    try {
      return std::locale("C.UTF-8");
    } catch (...) {
      return std::locale::classic();
    }
  }();
  const auto& facet = std::use_facet<std::ctype<wchar_t>>(utf8);
  std::string out;
  out.reserve(text.size());
  // Each valid UTF-8 sequence is decoded, lowered as one wide character and encoded again; bytes
  // of an invalid sequence are copied unchanged.
  for (size_t i = 0; i < text.size();) {
    const Utf8Sequence seq = utf8SequenceAt(text, i);
    if (!seq.valid) {  // not UTF-8: keep the bytes
      out.append(text, i, seq.length);
    } else {
      appendUtf8(out, static_cast<char32_t>(facet.tolower(static_cast<wchar_t>(utf8CodePointAt(text, i).value))));
    }
    i += seq.length;
  }
  return out;
}

StoryStore::StoryStore(Clock& clock, const ProjectFolders* folders)
    : Store(kPersistName), clock_(clock), folders_(folders) {
  // The store always starts with one sample project; no project is selected.
  stories_.push_back(sampleStory(clock_.nowMs()));
}

Story StoryStore::sampleStory(int64_t now) {
  Story s;
  s.id = "1";
  s.title = "我的第一部小说";
  s.description = "一个关于AI生成视频的故事。";
  s.aspectRatio = "9:16";
  s.type = "realistic";
  s.stylePrompt = presetStylePrompt("realistic");
  s.createdAt = now;
  s.updatedAt = now;
  Chapter c;
  c.id = "c1";
  c.title = "第一章：开端";
  c.content = "这是一个月黑风高的夜晚...";
  c.order = 0;
  c.lastUpdated = now;
  s.chapters.push_back(std::move(c));
  return s;
}

json StoryStore::snapshot() const {
  // The keys here are the roots of every patch pointer the store publishes.
  return {{"stories", stories_},
          {"currentStoryId", textOrNull(currentStoryId_)},
          {"currentChapterId", textOrNull(currentChapterId_)},
          {"lastChapterIdByStory", lastChapterIdByStory_},
          {"generationProgress", generationProgress_}};
}

// The project list without chapter trees, each project carrying only its chapter count.
json StoryStore::drawnState() const {
  json stories = json::array();
  for (const Story& s : stories_) {
    json j = storyWithoutChapters(s);
    j["chapterCount"] = s.chapters.size();
    stories.push_back(std::move(j));
  }
  return {{"stories", std::move(stories)}, {"currentStoryId", textOrNull(currentStoryId_)}};
}

void StoryStore::applyRestored(const json& state) {
  // Everything is parsed into locals first, so a missing key or a bad project throws before any
  // member changes; current ids that are not strings become unset and the progress restarts at 0.
  auto stories = state.at("stories").get<std::vector<Story>>();
  std::optional<std::string> story, chapter;
  if (state.at("currentStoryId").is_string()) story = state["currentStoryId"].get<std::string>();
  if (state.at("currentChapterId").is_string()) chapter = state["currentChapterId"].get<std::string>();
  std::map<std::string, std::string> last;
  if (state.at("lastChapterIdByStory").is_object())
    for (auto& [k, v] : state["lastChapterIdByStory"].items())
      if (v.is_string()) last[k] = v.get<std::string>();
  stories_ = std::move(stories);
  currentStoryId_ = story;
  currentChapterId_ = chapter;
  lastChapterIdByStory_ = std::move(last);
  generationProgress_ = 0;
}

const Story* StoryStore::findStory(const std::string& id) const {
  int i = storyIndex(id);
  return i < 0 ? nullptr : &stories_[i];
}

const Story* StoryStore::findStoryOfChapter(const std::string& chapterId) const {
  std::vector<size_t> path;
  // One path serves all projects because findChapterPath restores it after each miss.
  for (const auto& story : stories_)
    if (findChapterPath(story.chapters, chapterId, path)) return &story;
  return nullptr;
}

// -1 when no project has the id.
int StoryStore::storyIndex(const std::string& id) const {
  for (size_t i = 0; i < stories_.size(); ++i)
    if (stories_[i].id == id) return static_cast<int>(i);
  return -1;
}

bool StoryStore::titleTaken(const std::string& title) const {
  // Titles compare after lowerCase, so names differing only in letter case count as taken.
  const std::string wanted = lowerCase(title);
  for (const auto& s : stories_)
    if (lowerCase(s.title) == wanted) return true;
  return false;
}

// Queued through the folders only; without folders nothing is written.
void StoryStore::writeProjectFile(const Story& story) const {
  if (folders_) folders_->writeProjectDataFileLater(story.id, "project.json", story);
}

void StoryStore::ensureFolders(const std::string& storyId) const {
  if (!folders_) return;
  // A failure to make the folders does not stop the caller.
  try {
    folders_->ensureProjectFolders(storyId);
  } catch (const std::exception&) {
    // Logged by ensureProjectFolders; the project still opens.
  }
}

const Story& StoryStore::createStory(const NewStory& fields) {
  // A duplicate title throws before anything changes.
  if (titleTaken(fields.title)) {
    log::error("Project name must be unique");
    throw Error("Project name already exists");
  }
  Story s;
  s.id = newUuid();
  s.title = fields.title;
  s.description = fields.description;
  s.aspectRatio = fields.aspectRatio;
  s.type = fields.type;
  s.stylePrompt = fields.stylePrompt;
  s.createdAt = s.updatedAt = clock_.nowMs();
  stories_.push_back(std::move(s));
  // The reference points into stories_ and is invalidated by a later push_back.
  const Story& created = stories_.back();
  currentStoryId_ = created.id;
  currentChapterId_.reset();
  ensureFolders(created.id);
  writeProjectFile(created);
  publish(json::array({patchOp("add", "/stories/-", created),
                       patchOp("replace", "/currentStoryId", created.id),
                       patchOp("replace", "/currentChapterId", nullptr)}));
  return created;
}

void StoryStore::updateStory(const std::string& storyId, const json& changes) {
  const int i = storyIndex(storyId);
  if (i < 0) return;
  // Merging a copy and assigning it back keeps the stored project unchanged if mergeStory throws.
  Story updated = stories_[i];
  mergeStory(updated, changes);  // throws on a member of the wrong type: nothing changes
  updated.updatedAt = clock_.nowMs();
  stories_[i] = std::move(updated);
  writeProjectFile(stories_[i]);
  // The patch replaces the whole project, chapters included.
  publish(json::array({patchOp("replace", fmt::format("/stories/{}", i), stories_[i])}));
}

void StoryStore::deleteStory(const std::string& storyId) {
  const int i = storyIndex(storyId);
  if (i < 0) return;
  // Erasing shifts every later project down one index, so the remove op uses the index found
  // before the erase.
  stories_.erase(stories_.begin() + i);
  json ops = json::array({patchOp("remove", fmt::format("/stories/{}", i))});
  // The key is escaped with pointerSegment so an id with "/" or "~" still forms one pointer
  // segment.
  if (lastChapterIdByStory_.erase(storyId))
    ops.push_back(patchOp("remove", "/lastChapterIdByStory/" + pointerSegment(storyId)));
  if (currentStoryId_ == storyId) {
    currentStoryId_.reset();
    currentChapterId_.reset();
    ops.push_back(patchOp("replace", "/currentStoryId", nullptr));
    ops.push_back(patchOp("replace", "/currentChapterId", nullptr));
  }
  publish(std::move(ops));
}

void StoryStore::setCurrentStory(const std::optional<std::string>& storyId) {
  // Folders are made only for a known project, but the selection is set even when the id is
  // unknown.
  if (storyId && storyIndex(*storyId) >= 0) ensureFolders(*storyId);
  currentStoryId_ = storyId;
  currentChapterId_.reset();
  if (storyId) {
    auto it = lastChapterIdByStory_.find(*storyId);
    // Returning to a project reselects the chapter last chosen in it.
    if (it != lastChapterIdByStory_.end()) currentChapterId_ = it->second;
  }
  publish(json::array({patchOp("replace", "/currentStoryId", textOrNull(currentStoryId_)),
                       patchOp("replace", "/currentChapterId", textOrNull(currentChapterId_))}));
}

std::string StoryStore::createChapter(const std::string& storyId, const std::string& title,
                                      const std::optional<std::string>& parentId) {
  const int i = storyIndex(storyId);
  // An empty id tells the caller the project does not exist.
  if (i < 0) return "";
  Story& story = stories_[i];
  Chapter c;
  c.id = newUuid();
  c.title = title;
  // The order is the top-level chapter count, also for a chapter placed under a parent.
  c.order = static_cast<int64_t>(story.chapters.size());
  c.parentId = parentId;
  c.lastUpdated = clock_.nowMs();

  std::vector<size_t> parentPath;
  json ops = json::array();
  if (parentId && findChapterPath(story.chapters, *parentId, parentPath)) {
    Chapter& parent = chapterAt(story.chapters, parentPath);
    parent.children.push_back(c);
    ops.push_back(patchOp("add", chapterPointer(i, parentPath) + "/children/-", c));
  } else {
    // A parent that is nowhere in the tree: the chapter goes to the top level.
    story.chapters.push_back(c);
    ops.push_back(patchOp("add", fmt::format("/stories/{}/chapters/-", i), c));
  }
  story.updatedAt = clock_.nowMs();
  currentChapterId_ = c.id;
  lastChapterIdByStory_[storyId] = c.id;
  ops.push_back(patchOp("replace", fmt::format("/stories/{}/updatedAt", i), story.updatedAt));
  ops.push_back(patchOp("replace", "/currentChapterId", c.id));
  // "add" on an object member inserts or replaces, so it works whether or not the project had a
  // last chapter.
  ops.push_back(patchOp("add", "/lastChapterIdByStory/" + pointerSegment(storyId), c.id));
  writeProjectFile(story);
  publish(std::move(ops));
  return c.id;
}

void StoryStore::updateChapter(const std::string& storyId, const std::string& chapterId,
                               const json& changes) {
  const int i = storyIndex(storyId);
  if (i < 0) return;
  Story& story = stories_[i];
  std::vector<size_t> path;
  if (findChapterPath(story.chapters, chapterId, path)) {
    Chapter& chapter = chapterAt(story.chapters, path);
    // The chapter is merged as a copy so a throwing merge leaves the tree unchanged.
    Chapter updated = chapter;
    mergeChapter(updated, changes);
    const int64_t now = clock_.nowMs();
    updated.lastUpdated = now;
    chapter = std::move(updated);
    story.updatedAt = now;
    json ops = json::array({patchOp("replace", chapterPointer(i, path), chapter),
                            patchOp("replace", fmt::format("/stories/{}/updatedAt", i), now)});
    writeProjectFile(story);
    publish(std::move(ops));
  } else {
    // The chapter is nowhere: the project still counts as changed.
    story.updatedAt = clock_.nowMs();
    writeProjectFile(story);
    publish(json::array({patchOp("replace", fmt::format("/stories/{}/updatedAt", i), story.updatedAt)}));
  }
  // Only chapter updates ask for an immediate save of everything, when a handler is set.
  if (requestSaveAll) requestSaveAll();
}

void StoryStore::deleteChapter(const std::string& storyId, const std::string& chapterId) {
  const int i = storyIndex(storyId);
  if (i < 0) return;
  Story& story = stories_[i];
  std::vector<size_t> path;
  json ops = json::array();
  if (findChapterPath(story.chapters, chapterId, path)) {
    // Computed before the erase, which invalidates the path; the selection is cleared when the
    // selected chapter is the deleted one or inside it.
    const bool selectedInside =
        currentChapterId_ && containsChapter(chapterAt(story.chapters, path), *currentChapterId_);
    // The pointer is also built before the erase for the same reason.
    const std::string pointer = chapterPointer(i, path);
    if (path.size() == 1) {
      story.chapters.erase(story.chapters.begin() + path[0]);
    } else {
      std::vector<size_t> parentPath(path.begin(), path.end() - 1);
      auto& siblings = chapterAt(story.chapters, parentPath).children;
      siblings.erase(siblings.begin() + path.back());
    }
    ops.push_back(patchOp("remove", pointer));
    if (selectedInside) {
      currentChapterId_.reset();
      ops.push_back(patchOp("replace", "/currentChapterId", nullptr));
    }
  }
  // The project's update time moves even when the chapter was not found.
  story.updatedAt = clock_.nowMs();
  ops.push_back(patchOp("replace", fmt::format("/stories/{}/updatedAt", i), story.updatedAt));
  writeProjectFile(story);
  publish(std::move(ops));
}

void StoryStore::setCurrentChapter(const std::optional<std::string>& chapterId) {
  // The chapter is set as given, without checking that it exists in the current project.
  currentChapterId_ = chapterId;
  json ops = json::array({patchOp("replace", "/currentChapterId", textOrNull(chapterId))});
  if (currentStoryId_ && chapterId) {
    lastChapterIdByStory_[*currentStoryId_] = *chapterId;
    ops.push_back(patchOp("add", "/lastChapterIdByStory/" + pointerSegment(*currentStoryId_), *chapterId));
  }
  publish(std::move(ops));
}

void StoryStore::importNovel(const std::string& storyId, const std::string& title,
                             const std::string& text) {
  // Without a parent the new chapter goes to the top level, so it is the last top-level chapter
  // and its content can be set by position; the project is looked up again after creating it.
  if (createChapter(storyId, title).empty()) return;
  const Story* story = findStory(storyId);
  if (!story || story->chapters.empty()) return;
  updateChapter(storyId, story->chapters.back().id, {{"content", text}});
}

}  // namespace tavrin

/*
 * Exercises StoryStore against a real ProjectFolders rooted in a temporary directory and a manual
 * clock, with the patch mirror attached before any test runs. The tests cover the sample project,
 * unique titles, per-project chapter memory, the chapter tree, field merges, the drawn state and
 * restoring. Each test builds on the one fixture's fresh store, so tests do not depend on one
 * another.
 */
#include "core/project/story_store.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/project/project_folders.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

// Every action's patch, applied to the state before it, must give the state after it: the UI
// mirrors the store from these patches alone.
class StoryStoreTest : public ::testing::Test {
 protected:
  // Attached before any test body runs, so the patch of every action below passes through the
  // mirror.
  void SetUp() override {
    test::followPatches(store, mirror);
  }

  // Declaration order is construction order: the temporary folder must exist before folders reads
  // its path, and clock and folders must exist before the store keeps references to them.
  test::TempDir docs;
  ManualClock clock;
  ProjectFolders folders{docs.path()};
  StoryStore store{clock, &folders};
  json mirror;
};

// The constructor seeds the sample project, and the store's defaults already point at its id "1"
// and chapter "c1".
TEST_F(StoryStoreTest, StartsWithTheSampleProject) {
  ASSERT_EQ(store.stories().size(), 1u);
  const Story& s = store.stories()[0];
  EXPECT_EQ(s.id, "1");
  EXPECT_EQ(s.title, "我的第一部小说");
  EXPECT_EQ(s.chapters.at(0).id, "c1");
  EXPECT_EQ(s.chapters.at(0).content, "这是一个月黑风高的夜晚...");
  EXPECT_EQ(store.currentStoryId(), "1");
  EXPECT_EQ(store.currentChapterId(), "c1");
}

// The cases run in order against one store, so "ärger" is refused only because "ÄRGER" was
// accepted just before it; this also shows lowerCase folding non-ASCII Latin letters.
TEST_F(StoryStoreTest, TitlesAreUniqueIgnoringLetterCase) {
  store.createStory({.title = "Alpha"});
  store.createStory({.title = "beta"});
  struct Case {
    std::string title;
    bool refused;
  };
  // The store compares the title as passed; trimming is the dialog's job.
  for (const auto& c : std::vector<Case>{{"ALPHA", true}, {"Beta", true}, {"alpha ", false},
                                         {"Alpha 2", false}, {"ÄRGER", false}, {"ärger", true}}) {
    SCOPED_TRACE(c.title);
    // A refused title must leave the project count unchanged, not just throw.
    const size_t before = store.stories().size();
    if (c.refused) {
      try {
        store.createStory({.title = c.title});
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "Project name already exists");
      }
      EXPECT_EQ(store.stories().size(), before);
    } else {
      EXPECT_NO_THROW(store.createStory({.title = c.title}));
    }
  }
}

// The project file is polled rather than read once, since the test allows it to appear after
// createStory returns.
TEST_F(StoryStoreTest, CreatingAProjectOpensItWithItsFoldersAndNoChapter) {
  const Story& s = store.createStory({.title = "新剧", .aspectRatio = "16:9", .type = "ink"});
  EXPECT_EQ(store.currentStoryId(), s.id);
  EXPECT_EQ(store.currentChapterId(), std::nullopt);
  for (auto kind : {MediaKind::image, MediaKind::video, MediaKind::audio})
    EXPECT_TRUE(std::filesystem::is_directory(folders.mediaFolder(s.id, kind)));
  EXPECT_TRUE(test::waitUntil([&] {
    auto file = folders.readProjectDataFile(s.id, "project.json");
    return file && (*file)["title"] == "新剧";
  }));
}

// Switching to a project with no remembered chapter gives no chapter; switching back to A brings
// back x from lastChapterIdByStory.
TEST_F(StoryStoreTest, EachProjectRemembersItsLastChapter) {
  const std::string a = store.createStory({.title = "A"}).id;
  const std::string x = store.createChapter(a, "X");
  store.createChapter(a, "Y");
  store.setCurrentChapter(x);
  const std::string b = store.createStory({.title = "B"}).id;
  EXPECT_EQ(store.currentChapterId(), std::nullopt);
  store.setCurrentStory(a);
  EXPECT_EQ(store.currentChapterId(), x);
  store.setCurrentStory(b);
  EXPECT_EQ(store.currentChapterId(), std::nullopt);
  store.setCurrentStory(std::nullopt);
  EXPECT_EQ(store.currentStoryId(), std::nullopt);
}

TEST_F(StoryStoreTest, DeletingTheOpenProjectGoesHomeAndKeepsItsFolder) {
  const std::string id = store.createStory({.title = "P"}).id;
  store.createChapter(id, "一");
  store.deleteStory(id);
  EXPECT_EQ(store.findStory(id), nullptr);
  EXPECT_EQ(store.currentStoryId(), std::nullopt);
  EXPECT_EQ(store.currentChapterId(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_directory(folders.projectFolder(id)));
  EXPECT_FALSE(store.snapshot()["lastChapterIdByStory"].contains(id));
}

// Top-level chapters get orders 0, 1 and 2; "sub" is created when two top-level chapters exist, so
// its order is also 2.
TEST_F(StoryStoreTest, ChapterTreeOrderAndDeletion) {
  const std::string id = store.createStory({.title = "P"}).id;
  const std::string c0 = store.createChapter(id, "第一章");
  const std::string c1 = store.createChapter(id, "第二章");
  const std::string sub = store.createChapter(id, "第二章 上", c1);
  const std::string subsub = store.createChapter(id, "第二章 上 一", sub);
  const std::string c2 = store.createChapter(id, "第三章");
  const Story* s = store.findStory(id);
  EXPECT_EQ(s->chapters.size(), 3u);
  EXPECT_EQ(s->chapters[2].order, 2);
  // A sub-chapter's order counts the top-level chapters at the time.
  EXPECT_EQ(s->chapters[1].children[0].order, 2);
  EXPECT_EQ(s->chapters[1].children[0].children[0].parentId, sub);

  // Deleting c1 removes its whole subtree, including the open subsub, so the open chapter is
  // cleared.
  store.setCurrentChapter(subsub);
  store.deleteChapter(id, c1);
  s = store.findStory(id);
  ASSERT_EQ(s->chapters.size(), 2u);
  EXPECT_EQ(store.currentChapterId(), std::nullopt);
  // order is never renumbered: the next chapter counts the top level as it is now.
  EXPECT_EQ(store.findStory(id)->chapters[1].id, c2);
  // After the delete the top level holds c0 and c2, so the new chapter gets order 2, the same as
  // c2.
  store.createChapter(id, "第四章");
  EXPECT_EQ(store.findStory(id)->chapters.back().order, 2);
  (void)c0;
}

// The store's own fields are not overwritten: "children" and "id" do not break the later lookups
// by c and id. A mistyped title throws and leaves the old title in place. An unknown project id is
// ignored without throwing.
TEST_F(StoryStoreTest, UpdatesMergeFieldsAndStampTimes) {
  const std::string id = store.createStory({.title = "P"}).id;
  const std::string c = store.createChapter(id, "章");
  int flushes = 0;
  store.requestSaveAll = [&] { ++flushes; };
  // Advancing the clock five seconds makes the new timestamps differ from the creation times.
  clock.advance(std::chrono::seconds(5));
  store.updateChapter(id, c, {{"title", "新章名"}, {"content", "正文"}, {"children", "ignored"}});
  const Story* s = store.findStory(id);
  EXPECT_EQ(s->chapters[0].title, "新章名");
  EXPECT_EQ(s->chapters[0].content, "正文");
  EXPECT_EQ(s->chapters[0].lastUpdated, clock.nowMs());
  EXPECT_EQ(s->updatedAt, clock.nowMs());
  EXPECT_EQ(flushes, 1);

  store.updateStory(id, {{"description", "简介"}, {"id", "hijack"}, {"coverUrl", "http://asset.localhost/x"}});
  EXPECT_EQ(store.findStory(id)->description, "简介");
  EXPECT_EQ(store.findStory(id)->coverUrl, "http://asset.localhost/x");
  EXPECT_THROW(store.updateStory(id, {{"title", 5}}), std::exception);
  EXPECT_EQ(store.findStory(id)->title, "P");
  store.updateStory("nobody", {{"title", "x"}});
}

// Counts must track the cards: adding a chapter moves chapterCount from 1 to 2, yet no chapter
// text appears in the dump.
TEST_F(StoryStoreTest, TheDrawnStateHoldsNoChapterText) {
  // The home page's saved drawing is checked against this on every page load: it must not
  // grow with the chapters' text, yet change with anything the cards show.
  const json before = store.drawnState();
  EXPECT_EQ(before.dump().find("月黑风高"), std::string::npos);
  EXPECT_EQ(before["stories"][0]["chapterCount"], 1);
  EXPECT_EQ(before["stories"][0]["title"], "我的第一部小说");
  store.createChapter("1", "第二章");
  EXPECT_EQ(store.drawnState()["stories"][0]["chapterCount"], 2);
}

TEST_F(StoryStoreTest, ImportNovelPutsTheTextIntoTheNewChapter) {
  const std::string id = store.createStory({.title = "P"}).id;
  store.createChapter(id, "旧章");
  store.importNovel(id, "Imported Chapter", "从前有座山");
  const Story* s = store.findStory(id);
  ASSERT_EQ(s->chapters.size(), 2u);
  EXPECT_EQ(s->chapters[1].title, "Imported Chapter");
  EXPECT_EQ(s->chapters[1].content, "从前有座山");
}

// Keys the store does not model survive a restore on both stories and chapters. A restored state
// whose stories are not a list throws instead of being half applied.
TEST_F(StoryStoreTest, RestoredStateKeepsUnknownKeys) {
  json state = store.snapshot();
  state["stories"][0]["futureField"] = {{"a", 1}};
  state["stories"][0]["chapters"][0]["mood"] = "dark";
  // A store with null folders touches no files, so it can take a restored state alone.
  StoryStore other(clock, nullptr);
  other.applyRestored(state);
  EXPECT_EQ(other.snapshot()["stories"][0]["futureField"]["a"], 1);
  EXPECT_EQ(other.snapshot()["stories"][0]["chapters"][0]["mood"], "dark");
  json damaged = state;
  damaged["stories"] = "not a list";
  EXPECT_THROW(other.applyRestored(damaged), std::exception);
}

}  // namespace
}  // namespace tavrin

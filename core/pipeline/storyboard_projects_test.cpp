// A storyboard belongs to its project: a generation that ends after the user went home or
// opened another project, and any change to a chapter of a project that is not open, reach
// that project's storyboard.json and show again when it is reopened; nothing lands in the
// open project's file or cover.
#include <gtest/gtest.h>

#include <fstream>

#include "core/pipeline/storyboard_store_fixture.h"

namespace tavrin {
namespace {

using sim::ChatAnswer;
using test::StoryboardStoreTest;
using test::descriptions;
using namespace std::chrono_literals;

json answerWith(const std::vector<std::string>& descriptions, const std::vector<std::string>& names) {
  json shots = json::array();
  for (size_t i = 0; i < descriptions.size(); ++i)
    shots.push_back({{"sequence", i + 1}, {"description", descriptions[i]}, {"characters", names}});
  return {{"characters", json::array()}, {"scenes", json::array()}, {"shots", shots}};
}

class StoryboardProjectsTest : public StoryboardStoreTest {
 protected:
  // Another project with one chapter; creating it opens it.
  std::pair<std::string, std::string> openOtherProject() {
    const std::string other = stories.createStory({.title = "晴天"}).id;
    const std::string chapter = stories.createChapter(other, "序章");
    return {other, chapter};
  }

  // What the project's storyboard.json holds once every write asked for has landed.
  json fileOnDisk(const std::string& id) {
    // Reading through the project layer waits for the queued writes.
    return folders.readProjectDataFile(id, StoryboardStore::kProjectFile).value_or(json());
  }

  // Reopening as the window does: the project store opens it, the storyboard loads its file.
  void reopen(const std::string& id) {
    stories.setCurrentStory(id);
    loadShots(id);
  }
};

TEST_F(StoryboardProjectsTest, AGenerationThatEndsElsewhereIsWrittenToItsProjectAndShowsOnReopening) {
  characters = json::parse(R"([{"id": "lin-here", "name": "林月"}])");
  otherCharacters = json::parse(R"([{"id": "lin-elsewhere", "name": "林月"}])");
  enum class Leave { home, otherProject };
  for (const Leave leave : {Leave::home, Leave::otherProject}) {
    SCOPED_TRACE(leave == Leave::home ? "home" : "another project");
    reopen(projectId);
    // The chapter's earlier storyboard is on disk: reopening must not bring it back.
    store->setShots(chapter1, json::array());
    threeShots(chapter1);
    store->setSuggestions(chapter2, json::array({{{"name", "客厅"}, {"type", "scene"}}}));
    ASSERT_EQ(descriptions(fileOnDisk(projectId)["shots"][chapter1]), (std::vector<std::string>{"a", "b", "c"}));

    ChatAnswer slow = ChatAnswer::fencedJson(answerWith({"新一", "新二"}, {"林月"}));
    slow.delay = 600ms;
    chat.pushAnswer(slow);
    auto outcome = start(chapter1, "林月进门。");
    std::optional<std::string> other;
    if (leave == Leave::home) stories.setCurrentStory(std::nullopt);
    else other = openOtherProject().first;
    ASSERT_TRUE(waitFor(outcome));
    ASSERT_EQ(outcome->value().status, "completed");

    const json onDisk = fileOnDisk(projectId);
    EXPECT_EQ(descriptions(onDisk["shots"][chapter1]), (std::vector<std::string>{"新一", "新二"}));
    EXPECT_EQ(onDisk["shots"][chapter1], store->chapterShots(chapter1));
    EXPECT_EQ(onDisk["suggestions"][chapter2].size(), 1u);  // the other chapter is still there
    // Matched against the assets of the project the generation started in.
    EXPECT_EQ(store->chapterShots(chapter1)[0]["characterIds"], json({"lin-here"}));
    if (other) {
      EXPECT_FALSE(std::filesystem::exists(storyboardFile(*other))) << "nothing for the open project";
      EXPECT_EQ(stories.findStory(*other)->coverUrl, std::nullopt);
    }

    reopen(projectId);
    EXPECT_EQ(descriptions(store->chapterShots(chapter1)), (std::vector<std::string>{"新一", "新二"}));
  }
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardProjectsTest, ChangesToAClosedProjectGoToItsFileAndKeepWhatOnlyTheFileHolds) {
  // The file holds a chapter the store has never seen (the store's own file was reset).
  const json onlyInFile = json::array({{{"id", "f1"}, {"sequence", 1}, {"description", "文件里的"}}});
  const json suggestionsInFile = json::array({{{"name", "老王"}, {"type", "character"}}});
  writeStoryboardFile(json{{"shots", {{chapter2, onlyInFile}}}, {"suggestions", {{chapter1, suggestionsInFile}}}}.dump());
  const auto [other, otherChapter] = openOtherProject();

  // Every action on a chapter of the closed project.
  const auto ids = threeShots(chapter1);
  store->updateShot(chapter1, ids[0], {{"dialogue", "林月：走"}});
  store->reorderShots(chapter1, 0, 2);
  store->deleteShot(chapter1, ids[1]);
  store->addShot(chapter1, {{"description", "d"}, {"sequence", 3}});
  store->insertShot(otherChapter, 0, {{"description", "open"}});

  const json onDisk = fileOnDisk(projectId);
  EXPECT_EQ(onDisk["shots"][chapter1], store->chapterShots(chapter1));
  EXPECT_EQ(onDisk["shots"][chapter2], onlyInFile);
  EXPECT_EQ(onDisk["suggestions"][chapter1], suggestionsInFile);  // the store holds no suggestions of it
  EXPECT_EQ(fileOnDisk(other), json({{"shots", {{otherChapter, store->chapterShots(otherChapter)}}},
                                     {"suggestions", json::object()}}));

  // An older file (the shot map alone) is merged the same way and rewritten in the current form.
  writeStoryboardFile(json{{chapter2, onlyInFile}}.dump());
  store->setSuggestions(chapter1, json::array({{{"name", "客厅"}, {"type", "scene"}}}));
  EXPECT_EQ(fileOnDisk(projectId), json({{"shots", {{chapter1, store->chapterShots(chapter1)}, {chapter2, onlyInFile}}},
                                         {"suggestions", {{chapter1, store->chapterSuggestions(chapter1)}}}}));

  // A suggestion added from a chapter of the closed project becomes an asset of that project.
  store->addSuggestion(chapter1, 0);
  ASSERT_EQ(scenes.size(), 1u);
  EXPECT_EQ(scenes[0]["storyId"], projectId);

  // A file that cannot be read is left as it is; the store keeps the change.
  const std::string damaged = "{\"shots\": {";
  writeStoryboardFile(damaged);
  store->removeSuggestion(chapter1, 0);
  folders.readProjectDataFile(projectId, "none.json");  // waits for the queued writes
  std::ifstream in(storyboardFile());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damaged);
  EXPECT_EQ(store->chapterSuggestions(chapter1), json::array());
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardProjectsTest, ReopeningRightAfterManyChangesLoadsTheNewestState) {
  // The writes land in the background; reopening must never read a state older than the last change.
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 20; ++i) store->insertShot(chapter1, 0, {{"description", std::to_string(round * 20 + i)}});
    store->reorderShots(chapter1, 0, 19);
    const json newest = store->chapterShots(chapter1);
    stories.setCurrentStory(std::nullopt);
    reopen(projectId);
    ASSERT_EQ(store->chapterShots(chapter1), newest) << "round " << round;
  }
  EXPECT_EQ(fileOnDisk(projectId)["shots"][chapter1], store->chapterShots(chapter1));
  EXPECT_EQ(mirror, store->snapshot());
}

TEST_F(StoryboardProjectsTest, TheCoverFollowsTheFirstShotOfTheChaptersOwnProject) {
  const auto ids = threeShots(chapter1);
  const auto [other, otherChapter] = openOtherProject();
  const auto otherIds = threeShots(otherChapter);
  auto cover = [&](const std::string& id) { return stories.findStory(id)->coverUrl; };

  // A first frame arriving for the closed project's first shot is its cover, not the open one's.
  store->updateShot(chapter1, ids[0], {{"startFrameImageUrl", "closed.png"}});
  EXPECT_EQ(cover(projectId), "closed.png");
  EXPECT_EQ(cover(other), std::nullopt);
  store->updateShot(otherChapter, otherIds[0], {{"startFrameImageUrl", "open.png"}});
  EXPECT_EQ(cover(other), "open.png");
  EXPECT_EQ(cover(projectId), "closed.png");

  // A generation of the closed project's first chapter (its frame given up with the user's word)
  // leaves the open project's cover alone.
  chat.pushAnswer(ChatAnswer::fencedJson(answerWith({"新"}, {})));
  ASSERT_EQ(generate(chapter1, "文本", true).status, "completed");
  EXPECT_EQ(cover(other), "open.png");
  EXPECT_EQ(mirror, store->snapshot());
}

}  // namespace
}  // namespace tavrin

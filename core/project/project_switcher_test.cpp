/*
 * Tests ProjectSwitcher against a real StoryStore and EventBus, with SaveAll replaced by a lambda
 * that counts calls and parks the answer in pendingSave. finishSave later answers it with success
 * or an error text. Events and notices are flattened into strings in seen, and story patches are
 * counted. Each test can then check what was emitted, when the current story changed and which
 * outcomes reached record.
 */
#include "core/project/project_switcher.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/project/story_store.h"
#include "core/testsupport/store_mirror.h"

namespace tavrin {
namespace {

// The saves are answered by hand, so the test sees the overlay while the stores are written.
class ProjectSwitcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The first test asserts that b, the second story created, is current once setup is done.
    a = stories.createStory({.title = "甲"}).id;
    b = stories.createStory({.title = "乙"}).id;
    // Patches are followed only from here, so creating the two stories does not count, and mirror
    // lets tests compare the patched copy with snapshot().
    test::followPatches(stories, mirror, [this](const StorePatch&) { ++storyPatches; });
    events.onEvent([this](const AppEvent& e) { seen.push_back(e.name + e.detail.dump()); });
    events.onNotice([this](const Notice& n) { seen.push_back("notice " + n.title + "/" + n.text + "/" + n.variant); });
  }

  // Answers the save in flight.
  void finishSave(bool ok, const std::string& error = "") {
    ASSERT_TRUE(pendingSave);
    // Cleared before answering, so a second finishSave with no new save in flight fails the
    // ASSERT.
    auto answer = std::exchange(pendingSave, nullptr);
    answer(ok, error);
  }

  std::vector<std::string> takeSeen() { return std::exchange(seen, {}); }

  ManualClock clock;
  StoryStore stories{clock, nullptr};
  EventBus events;
  std::function<void(bool, std::string)> pendingSave;
  int saves = 0;
  // Counting calls lets tests prove that cases with nothing to save never reach SaveAll.
  ProjectSwitcher switcher{stories, events, [this](std::function<void(bool, std::string)> answer) {
                             ++saves;
                             pendingSave = std::move(answer);
                           }};
  std::string a, b;
  json mirror;
  int storyPatches = 0;
  std::vector<std::string> seen;
  std::vector<bool> outcomes;
  ProjectSwitcher::Done record = [this](bool switched) { outcomes.push_back(switched); };
};

TEST_F(ProjectSwitcherTest, SwitchingSavesBehindTheOverlayThenOpens) {
  ASSERT_EQ(stories.currentStoryId(), b);
  switcher.openProject(a, record);
  EXPECT_EQ(takeSeen(), std::vector<std::string>{R"(app-saving-start{"message":"正在切换项目..."})"});
  // Nothing switches before the stores are written.
  EXPECT_EQ(stories.currentStoryId(), b);
  EXPECT_EQ(storyPatches, 0);
  finishSave(true);
  EXPECT_EQ(takeSeen(), std::vector<std::string>{"app-saving-end{}"});
  EXPECT_EQ(stories.currentStoryId(), a);
  // Exactly one patch, and only after the save was answered.
  EXPECT_EQ(storyPatches, 1);
  EXPECT_EQ(outcomes, std::vector<bool>{true});

  // The open project again: nothing to save, nothing to say.
  switcher.openProject(a, record);
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(takeSeen().empty());

  switcher.returnHome(record);
  EXPECT_EQ(takeSeen(), std::vector<std::string>{R"(app-saving-start{"message":"正在保存并返回主页..."})"});
  finishSave(true);
  EXPECT_EQ(takeSeen(), std::vector<std::string>{"app-saving-end{}"});
  EXPECT_EQ(stories.currentStoryId(), std::nullopt);

  // From the home page a project opens at once, and going home again is nothing.
  switcher.returnHome(record);
  switcher.openProject(b, record);
  EXPECT_EQ(saves, 2);
  EXPECT_TRUE(takeSeen().empty());
  EXPECT_EQ(stories.currentStoryId(), b);
  EXPECT_EQ(outcomes, (std::vector<bool>{true, true, true, true, true}));
  EXPECT_EQ(mirror, stories.snapshot());
}

TEST_F(ProjectSwitcherTest, AFailedSaveKeepsTheProjectOpenAndSaysWhy) {
  // Both paths start from b, and a failed save switches nothing, so the second pass starts from b
  // as well.
  for (const bool home : {false, true}) {
    SCOPED_TRACE(home ? "going home" : "switching");
    if (home) switcher.returnHome(record);
    else switcher.openProject(a, record);
    // Drops the app-saving-start event so only the output of the failure is compared.
    takeSeen();
    finishSave(false, "无法写入 stories.json: 磁盘已满");
    EXPECT_EQ(takeSeen(), (std::vector<std::string>{"app-saving-end{}",
                                                   "notice 保存失败/无法写入 stories.json: 磁盘已满/destructive"}));
    EXPECT_EQ(stories.currentStoryId(), b);
  }
  EXPECT_EQ(outcomes, (std::vector<bool>{false, false}));
  EXPECT_EQ(storyPatches, 0);
}

TEST_F(ProjectSwitcherTest, AProjectThatIsGoneIsNotOpened) {
  EXPECT_THROW(switcher.openProject("nope", record), Error);
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(takeSeen().empty());

  // Deleted while the stores were written.
  switcher.openProject(a, record);
  // The delete lands between the save starting and its answer, which reaches the re-check in
  // saveThenOpen.
  stories.deleteStory(a);
  finishSave(true);
  EXPECT_EQ(stories.currentStoryId(), b);
  EXPECT_EQ(outcomes, std::vector<bool>{false});
  EXPECT_EQ(mirror, stories.snapshot());
}

}  // namespace
}  // namespace tavrin

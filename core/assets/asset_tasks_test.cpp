// The task list of the asset store: its actions, the removal of completed tasks, and what
// survives a restart.
#include <gtest/gtest.h>

#include "core/assets/asset_store.h"
#include "core/tasks/task_manager.h"
#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/persistence.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Fixes every member but the id and status, so each test differs only in those two; progress
// starts at 0.
json task(const std::string& id, const std::string& status) {
  return {{"id", id}, {"assetId", "shot-1"}, {"assetName", "分镜 #1 首帧"}, {"type", "storyboard"},
          {"status", status}, {"progress", 0}, {"startTime", 1000}, {"currentStep", "正在生成..."}};
}

// Lists ids in store order, where the newest task comes first.
std::vector<std::string> ids(const json& tasks) {
  std::vector<std::string> out;
  for (const auto& t : tasks) out.push_back(t["id"]);
  return out;
}

class AssetTasksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No folders or event bus are given, so only the task list and the selection state are
    // exercised, with mirror kept in step through the patches.
    test::followPatches(store, mirror);
  }

  ManualScheduler loop;
  TaskManager manager;
  AssetStore store{loop, manager, nullptr};
  json mirror;
};

TEST_F(AssetTasksTest, NewTasksGoInFrontAndUpdatesMerge) {
  store.addTask(task("t1", "processing"));
  store.addTask(task("t2", "processing"));
  // Each new task goes to the front, so the order is the reverse of the order in which tasks were
  // added.
  EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"t2", "t1"}));

  store.updateTask("t1", {{"progress", 40}, {"currentStep", "上传中"}});
  EXPECT_EQ(store.tasks()[1]["progress"], 40);
  EXPECT_EQ(store.tasks()[1]["assetName"], "分镜 #1 首帧");

  const json before = store.tasks();
  const uint64_t rev = store.rev();
  // An unknown id changes nothing and leaves rev where it was.
  store.updateTask("missing", {{"status", "completed"}});
  EXPECT_EQ(store.tasks(), before);
  EXPECT_EQ(store.rev(), rev) << "nothing is published";

  // A task given without an id receives a generated one.
  const std::string generated = store.addTask({{"status", "processing"}});
  EXPECT_EQ(store.tasks()[0]["id"], generated);
}

TEST_F(AssetTasksTest, ClearingKeepsOnlyRunningAndWaitingTasks) {
  for (const auto& [id, status] : std::vector<std::pair<std::string, std::string>>{
           {"p", "processing"}, {"c", "completed"}, {"w", "pending"}, {"e", "error"}, {"c2", "completed"}})
    store.addTask(task(id, status));
  // Completed and error tasks go; the rest keep their order. Added p, c, w, e, c2, the list is c2,
  // e, w, c, p, which leaves w, p.
  store.clearCompletedTasks();
  EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"w", "p"}));
}

TEST_F(AssetTasksTest, CancellingStopsTheJobAndMarksTheTask) {
  CancelSource running, removed;
  // Registering gives the manager a CancelSource that the store can trigger by task id; t3 has
  // none.
  manager.registerTask("t1", running);
  manager.registerTask("t2", removed);
  store.addTask(task("t1", "processing"));
  store.addTask(task("t2", "processing"));
  store.addTask(task("t3", "processing"));  // survived a restart: nothing to stop

  store.cancelTask("t1");
  EXPECT_TRUE(running.cancelled());
  // The list is t3, t2, t1, so index 2 is t1.
  EXPECT_EQ(store.tasks()[2]["status"], "error");
  EXPECT_EQ(store.tasks()[2]["error"], "User Cancelled");

  store.removeTask("t2");
  // Removing a running task also stops its job.
  EXPECT_TRUE(removed.cancelled());
  store.cancelTask("t3");
  EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"t3", "t1"}));
  // A task with no registered job is still marked as cancelled.
  EXPECT_EQ(store.tasks()[0]["error"], "User Cancelled");
  store.removeTask("t3");
  EXPECT_EQ(ids(store.tasks()), std::vector<std::string>{"t1"});
}

TEST_F(AssetTasksTest, CancellingAnEndedTaskKeepsItsEnd) {
  store.addTask(task("done", "completed"));
  store.addTask(task("bad", "processing"));
  store.updateTask("bad", {{"status", "error"}, {"error", "HTTP 500"}});
  store.addTask(task("waiting", "pending"));
  const json before = store.tasks();
  // Completed, failed and unknown tasks are all left exactly as they were.
  store.cancelTask("done");
  store.cancelTask("bad");
  store.cancelTask("gone");
  EXPECT_EQ(store.tasks(), before);
  // A pending task counts as unfinished, so it is cancelled; being the newest, it is at index 0.
  store.cancelTask("waiting");
  EXPECT_EQ(store.tasks()[0]["status"], "error");
  EXPECT_EQ(store.tasks()[0]["error"], "User Cancelled");

  // Removing an ended task leaves the task manager alone: nothing runs, nothing to warn about.
  CancelSource finishing;
  // Registered only after the task ended, to show that removing an ended task does not reach the
  // manager.
  manager.registerTask("done", finishing);
  store.removeTask("done");
  EXPECT_FALSE(finishing.cancelled());
  EXPECT_EQ(store.tasks().size(), 2u);
}

// The answer is the first unfinished match in newest-first order: "new" before "old"; the
// completed endFrame task and the task without a kind never match.
TEST_F(AssetTasksTest, TheActiveTaskOfAnAssetAndKindIsTheNewestUnfinishedOne) {
  auto withKind = [](json t, const std::string& assetId, const std::string& kind) {
    t["assetId"] = assetId;
    t["kind"] = kind;
    return t;
  };
  store.addTask(withKind(task("old", "processing"), "shot-1", "startFrame"));
  store.addTask(withKind(task("new", "pending"), "shot-1", "startFrame"));
  store.addTask(withKind(task("done", "completed"), "shot-1", "endFrame"));
  store.addTask(withKind(task("video", "processing"), "shot-1", "video"));
  store.addTask(task("kindless", "processing"));  // from before tasks had a kind
  const struct {
    std::string assetId;
    TaskKind kind;
    std::optional<std::string> expected;
  } cases[] = {
      {"shot-1", TaskKind::StartFrame, "new"},
      {"shot-1", TaskKind::EndFrame, std::nullopt},
      {"shot-1", TaskKind::Video, "video"},
      {"shot-1", TaskKind::ReversePrompt, std::nullopt},
      {"shot-2", TaskKind::StartFrame, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(store.activeTask(c.assetId, c.kind), c.expected) << c.assetId << " " << taskKindName(c.kind);
}

TEST_F(AssetTasksTest, CompletedTasksLeaveFiveSecondsAfterTheLastChange) {
  store.addTask(task("run", "processing"));
  store.addTask(task("done", "processing"));
  store.addTask(task("bad", "processing"));
  store.updateTask("done", {{"status", "completed"}});
  // Each task change restarts the one five-second wait, so "done" has not left by 4999 ms.
  store.updateTask("bad", {{"status", "error"}, {"error", "HTTP 500"}});  // restarts the wait
  loop.advance(4999ms);
  EXPECT_EQ(store.tasks().size(), 3u);
  loop.advance(1ms);
  EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"bad", "run"})) << "failed tasks stay";

  // Another change before the five seconds are over starts them again.
  store.updateTask("run", {{"status", "completed"}});
  // "run" completed at 0 ms; the new task at 3000 ms restarts the wait, so "run" stays until 3000
  // + 5000 ms.
  loop.advance(3000ms);
  store.addTask(task("next", "processing"));
  loop.advance(4999ms);
  EXPECT_EQ(store.tasks().size(), 3u);
  loop.advance(1ms);
  EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"next", "bad"}));

  // Tasks completed together leave together.
  store.updateTask("next", {{"status", "completed"}});
  // A task added already completed also counts and leaves in the same sweep.
  store.addTask(task("also", "completed"));
  loop.advance(5000ms);
  EXPECT_EQ(ids(store.tasks()), std::vector<std::string>{"bad"});
  // Once the sweep has run no timer is left pending.
  EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(AssetStorePersistenceTest, OnlyTasksAndTheOpenFolderSurviveARestart) {
  test::TempDir dir;
  ManualScheduler loop;
  TaskManager manager;
  // saveAllImmediately reports through the loop, so the helper keeps running pending loop work
  // until the callback fires.
  auto flush = [&loop](Persistence& p) {
    bool done = false;
    p.saveAllImmediately([&](bool, const std::string&) { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { loop.runPending(); return done; }));
  };
  {
    Persistence persistence(loop, dir.path());
    AssetStore store(loop, manager, nullptr);
    persistence.bind(store, {AssetStore::kPersistName, Backing::storeFile, AssetStore::kStoreFile, {}});
    store.loadAssets("a");
    store.setCurrentFolder(store.createFolder("f", "a"));
    store.addCharacter({{"name", "甲"}});
    store.selectAsset(store.characters()[0]["id"], "character");
    store.addTask(task("running", "processing"));
    store.addTask(task("ended", "completed"));
    flush(persistence);
    const json file = json::parse(readFile(dir / "assets.json"));
    // The file holds an "asset-storage" member whose value is the JSON envelope as a string.
    const json envelope = json::parse(file["asset-storage"].get<std::string>());
    EXPECT_EQ(envelope["version"], 0);
    std::vector<std::string> keys;
    for (const auto& [k, _] : envelope["state"].items()) keys.push_back(k);
    // Characters and the selected asset are not kept; only the open folder and the task list are.
    EXPECT_EQ(keys, (std::vector<std::string>{"currentFolderId", "tasks"}));
  }
  Persistence persistence(loop, dir.path());
  AssetStore store(loop, manager, nullptr);
  // Binding the new store reads back what the first one saved.
  persistence.bind(store, {AssetStore::kPersistName, Backing::storeFile, AssetStore::kStoreFile, {}});
  EXPECT_TRUE(store.characters().empty());
  // The folder id comes back although no folder list is loaded.
  EXPECT_TRUE(store.currentFolderId());
  EXPECT_EQ(ids(store.tasks()), (std::vector<std::string>{"ended", "running"}));
  EXPECT_EQ(store.tasks()[1]["status"], "processing") << "nothing changes a task's state at start-up";
  // The restored completed task still leaves after five seconds, so restoring sets the removal
  // timer.
  loop.advance(5000ms);
  EXPECT_EQ(ids(store.tasks()), std::vector<std::string>{"running"});

  // applyRestored throws when a task is not an object or when the folder id is neither a string
  // nor null.
  EXPECT_THROW(store.applyRestored({{"tasks", {1}}, {"currentFolderId", nullptr}}), Error);
  EXPECT_THROW(store.applyRestored({{"tasks", json::array()}, {"currentFolderId", 3}}), Error);
}

}  // namespace
}  // namespace tavrin

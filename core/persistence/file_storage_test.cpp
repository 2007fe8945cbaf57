/*
 * Tests FileStorage against a temporary folder with a ManualScheduler, whose time moves only on
 * advance() and whose posted work runs only on runPending(). They cover the debounce timing,
 * flushing, exact text round trips, lazy values, damaged files left untouched, an unwritable
 * folder and concurrent first use. settle() lets the writer finish and then pumps the loop so that
 * answers posted from the writer thread get to run.
 */
#include "core/persistence/file_storage.h"
#include "core/persistence/file_writer.h"

#include <gtest/gtest.h>

#include <atomic>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/log.h"
#include "core/base/manual_scheduler.h"
#include "core/testsupport/log_capture.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

using test::logged;

class FileStorageTest : public ::testing::Test {
 protected:
  // Clears the recent log lines so logged() sees only this test's messages.
  void SetUp() override { log::clearRecent(); }
  // Runs the loop until the writer thread reported `writes` finished writes back.
  void settle() {
    storage.writer().flush();  // what was queued is on disk; its answers wait for the loop
    // Writer answers are posted to the loop from another thread; two hundred rounds of pumping
    // with 1 ms sleeps give them time to arrive.
    for (int i = 0; i < 200; ++i) {
      loop.runPending();
      std::this_thread::sleep_for(1ms);
    }
  }
  std::string fileText(const std::string& name) { return readFile(dir / (name + ".json")); }

  // Declared before storage because storage is built from its path; members are destroyed in
  // reverse, so storage goes before the folder.
  test::TempDir dir;
  ManualScheduler loop;
  FileStorage storage{loop, dir.path()};
};

TEST_F(FileStorageTest, BurstOfChangesIsWrittenOnceASecondAfterTheLast) {
  auto& stories = storage.createFileStorage("stories");
  // Ten changes 30 ms apart, each one restarting the 1000 ms timer.
  for (int i = 0; i < 10; ++i) {
    stories.setItem("story-storage", "v" + std::to_string(i));
    loop.advance(30ms);
  }
  // 300 ms after the first change, 30 ms after the tenth.
  loop.advance(969ms);
  // 10 × 30 + 969 = 1269 ms in all, but only 999 ms since the last change, so nothing has been
  // written.
  settle();
  EXPECT_EQ(storage.stats().writes, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "stories.json"));

  // One more millisecond makes exactly 1000 ms since the last change.
  loop.advance(1ms);
  settle();
  EXPECT_EQ(storage.stats().writes, 1u);
  EXPECT_EQ(nlohmann::json::parse(fileText("stories")), (nlohmann::json{{"story-storage", "v9"}}));

  // With no further changes no timer is armed, so the count stays at one.
  loop.advance(5s);
  settle();
  EXPECT_EQ(storage.stats().writes, 1u);
}

TEST_F(FileStorageTest, TwoStoresChangedInOneSecondAreWrittenOnceEach) {
  storage.createFileStorage("stories").setItem("story-storage", "a");
  // Each store has its own timer: the second change at 400 ms does not delay the first store's
  // save.
  loop.advance(400ms);
  storage.createFileStorage("settings").setItem("settings-storage", "b");
  loop.advance(2s);
  settle();
  EXPECT_EQ(storage.stats().writes, 2u);
  EXPECT_EQ(nlohmann::json::parse(fileText("settings"))["settings-storage"], "b");
}

TEST_F(FileStorageTest, FlushWritesNowAndCancelsThePendingTimer) {
  storage.createFileStorage("stories").setItem("story-storage", "changed");
  // The debounced save is still 800 ms away when the flush cancels it, so only one write happens.
  loop.advance(200ms);
  bool done = false, ok = false;
  storage.saveAllImmediately([&](bool success, const std::string&) { done = true, ok = success; });
  // The answer is posted to the loop, so the wait has to keep pumping it.
  ASSERT_TRUE(test::waitUntil([&] { loop.runPending(); return done; }));
  EXPECT_TRUE(ok);
  EXPECT_EQ(nlohmann::json::parse(fileText("stories"))["story-storage"], "changed");
  EXPECT_TRUE(logged("All stores saved successfully"));

  loop.advance(3s);
  settle();
  EXPECT_EQ(storage.stats().writes, 1u);
}

TEST_F(FileStorageTest, FlushWithNothingLoadedStillReportsSuccess) {
  bool done = false;
  // With no stores loaded the flush goes through the writer's after() path and still reports
  // success.
  storage.saveAllImmediately([&](bool ok, const std::string&) { done = ok; });
  ASSERT_TRUE(test::waitUntil([&] { loop.runPending(); return done; }));
  EXPECT_TRUE(logged("All stores saved successfully"));
  EXPECT_EQ(storage.stats().writes, 0u);
}

TEST_F(FileStorageTest, ValuesAreReadBackExactlyAsWritten) {
  // JSON-like text with escaped quotes, non-ASCII characters, a control byte, a tab, a backslash
  // and a four-byte UTF-8 sequence, all of which must come back unchanged.
  const std::string text =
      "{\"state\":{\"title\":\"第一章 \\\"引子\\\"\\n\"},\"version\":0}\x01\t\\ \xf0\x9f\x8e\xac";
  storage.createFileStorage("stories").setItem("story-storage", text);
  loop.advance(1s);
  settle();

  ManualScheduler loop2;
  // A second FileStorage on the same folder has no handles yet, so it reads the file from disk.
  FileStorage reopened(loop2, dir.path());
  EXPECT_EQ(reopened.createFileStorage("stories").getItem("story-storage"), text);
  EXPECT_EQ(reopened.createFileStorage("stories").getItem("missing"), std::nullopt);
  // A store that was never written has no file, which loads as empty rather than failed.
  EXPECT_EQ(reopened.createFileStorage("never-written").getItem("x"), std::nullopt);
}

// The value is taken on the loop when the file is saved and made into text on the writer thread.
TEST_F(FileStorageTest, LazyValuesAreMadeOnlyWhenWritten) {
  int taken = 0;
  std::atomic<int> made = 0;
  std::atomic<bool> madeOnLoop = false;
  auto& stories = storage.createFileStorage("stories");
  // Fifty lazy sets on one key replace one another; only the last capture survives to the save,
  // giving taken 1, made 1 and "v49".
  for (int i = 0; i < 50; ++i)
    stories.setItemLazy("story-storage", [&, i]() -> FileStorage::Adapter::Maker {
      ++taken;
      return [&, i] {
        ++made;
        // The maker must run on the writer thread, never on the loop.
        if (loop.inLoop()) madeOnLoop = true;
        return "v" + std::to_string(i);
      };
    });
  EXPECT_EQ(taken, 0);
  loop.advance(1s);
  settle();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(made, 1);
  EXPECT_FALSE(madeOnLoop);
  EXPECT_EQ(nlohmann::json::parse(fileText("stories"))["story-storage"], "v49");
}

TEST_F(FileStorageTest, RemovedItemsDisappearFromTheFile) {
  auto& s = storage.createFileStorage("stories");
  s.setItem("a", "1");
  s.setItem("b", "2");
  // Removing before the save leaves only "b" in the file.
  s.removeItem("a");
  loop.advance(1s);
  settle();
  EXPECT_EQ(nlohmann::json::parse(fileText("stories")), (nlohmann::json{{"b", "2"}}));
}

// Files that cannot be loaded stay byte for byte as they were, whatever changes the run makes.
TEST_F(FileStorageTest, DamagedFilesAreNeverWrittenOver) {
  // Truncated JSON, an array instead of an object, and a value that is not text: three different
  // ways for load() to fail.
  const std::vector<std::pair<std::string, std::string>> damaged = {
      {"notjson", "{\"story-storage\": \"abc\""},
      {"notobject", "[1, 2, 3]"},
      {"nottext", "{\"story-storage\": {\"state\": {}}}"},
  };
  for (const auto& [name, bytes] : damaged) writeFileAtomic(dir / (name + ".json"), bytes);

  for (const auto& [name, bytes] : damaged) {
    auto& s = storage.createFileStorage(name);
    EXPECT_EQ(s.getItem("story-storage"), std::nullopt) << name;
    // On a failed store these only log and return, so no save is ever scheduled.
    s.setItem("story-storage", "new value");
    s.removeItem("story-storage");
  }
  // Well past any debounce; then a flush, which skips failed stores, so no write at all is
  // expected.
  loop.advance(2s);
  bool done = false;
  storage.saveAllImmediately([&](bool, const std::string&) { done = true; });
  ASSERT_TRUE(test::waitUntil([&] { loop.runPending(); return done; }));

  for (const auto& [name, bytes] : damaged) EXPECT_EQ(fileText(name), bytes) << name;
  EXPECT_EQ(storage.stats().writes, 0u);
  EXPECT_TRUE(logged("Failed to get item story-storage from store notjson:"));
  EXPECT_TRUE(logged("Failed to set item story-storage in store nottext:"));
  EXPECT_TRUE(logged("Failed to remove item story-storage from store notobject:"));
}

TEST_F(FileStorageTest, AFolderThatCannotBeWrittenKeepsTheDataInMemory) {
  // Tests run as root, which writes anywhere: a data "folder" that is a file fails for all.
  test::TempDir other;
  // The data folder path is a regular file, so every write beneath it fails.
  const auto blocked = other / "data";
  writeFileAtomic(blocked, "not a folder");
  ManualScheduler loop2;
  FileStorage s(loop2, blocked);
  auto& stories = s.createFileStorage("stories");
  stories.setItem("story-storage", "kept");
  loop2.advance(1s);
  // Pumped by hand because settle() works on the fixture's storage, not on this one.
  for (int i = 0; i < 200; ++i) {
    loop2.runPending();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(logged("Failed to save store stories:"));
  // A failed save keeps the value in memory.
  EXPECT_EQ(stories.getItem("story-storage"), "kept");

  bool done = false, ok = true;
  s.saveAllImmediately([&](bool success, const std::string&) { done = true, ok = success; });
  ASSERT_TRUE(test::waitUntil([&] { loop2.runPending(); return done; }));
  // The flush retries the write, fails again and reports false.
  EXPECT_FALSE(ok);
  EXPECT_TRUE(logged("Failed to save some stores:"));
}

TEST_F(FileStorageTest, ConcurrentFirstUseLoadsTheFileOnce) {
  writeFileAtomic(dir / "stories.json", R"({"story-storage": "x"})");
  std::vector<std::thread> threads;
  std::atomic<int> hits{0};
  // Eight threads make their first request at once; the mutex makes the others wait for the first
  // load, so the file is read once.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (storage.createFileStorage("stories").getItem("story-storage") == "x") ++hits;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(hits, 8);
  EXPECT_EQ(storage.stats().loads, 1u);
}

}  // namespace
}  // namespace tavrin

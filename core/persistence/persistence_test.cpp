/*
 * Checks how Persistence restores stores and writes them back, and how LocalDatabase keeps rows
 * across reopening. The tests use a temporary data folder and a ManualScheduler whose posted tasks
 * run only when a test pumps them. Store files are written directly as a JSON object that maps
 * each persist name to its envelope held as a string, so readers parse twice.
 */
#include "core/persistence/persistence.h"

#include <gtest/gtest.h>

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

json projectDefaults() {
  return {{"stories", json::array({{{"id", "sample"}, {"title", "示例项目"}}})},
          {"currentStoryId", "sample"},
          {"currentChapterId", "c1"},
          {"lastChapterIdByStory", json::object()},
          {"generationProgress", 0}};
}

class PersistenceTest : public ::testing::Test {
 protected:
  void SetUp() override { log::clearRecent(); }
  // runPending is called on every poll, so any loop-side step of the save can run while the test
  // waits for done.
  void flush(Persistence& p) {
    bool done = false;
    p.saveAllImmediately([&](bool, const std::string&) { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { loop.runPending(); return done; }));
  }
  void writeStoreFile(const std::string& file, const std::string& key, const std::string& envelope) {
    writeFileAtomic(dir / (file + ".json"), json{{key, envelope}}.dump());
  }
  json storedEnvelope(const std::string& file, const std::string& key) {
    return json::parse(json::parse(readFile(dir / (file + ".json")))[key].get<std::string>());
  }

  test::TempDir dir;
  ManualScheduler loop;
};

// A stored null replaces the default of that member; every other member keeps its default.
TEST_F(PersistenceTest, RestoreLaysStoredMembersOverTheDefaults) {
  writeStoreFile("stories", "story-storage", R"({"state":{"currentStoryId":null},"version":0})");
  Persistence p(loop, dir.path());
  JsonStore store("story-storage", projectDefaults());
  p.bind(store, {"story-storage", Backing::storeFile, "stories", {}});

  json expected = projectDefaults();
  expected["currentStoryId"] = nullptr;
  EXPECT_EQ(store.state(), expected);
}

// Only top-level members are laid over the defaults: the stored map replaces {p1:c1} whole, and a
// member unknown to the defaults is still kept.
TEST_F(PersistenceTest, NestedObjectsAreReplacedWholeNotMerged) {
  writeStoreFile("stories", "story-storage",
                 R"({"state":{"lastChapterIdByStory":{"p2":"c9"},"unknownField":1},"version":0})");
  Persistence p(loop, dir.path());
  auto defaults = projectDefaults();
  defaults["lastChapterIdByStory"] = {{"p1", "c1"}};
  JsonStore store("story-storage", defaults);
  p.bind(store, {"story-storage", Backing::storeFile, "stories", {}});
  EXPECT_EQ(store.state()["lastChapterIdByStory"], (json{{"p2", "c9"}}));
  EXPECT_EQ(store.state()["unknownField"], 1);
}

TEST_F(PersistenceTest, ChangesAreWrittenAsTheEnvelopeOfTheSelectedFields) {
  Persistence p(loop, dir.path());
  JsonStore store("asset-storage", {{"tasks", json::array()}, {"currentFolderId", nullptr},
                                    {"characters", json::array({"not persisted"})}});
  // characters is outside the field list, so it must not appear in the written envelope.
  p.bind(store, {"asset-storage", Backing::storeFile, "assets", {"tasks", "currentFolderId"}});
  store.set("currentFolderId", "f1");
  flush(p);
  const std::string raw = json::parse(readFile(dir / "assets.json"))["asset-storage"];
  EXPECT_EQ(raw, R"({"state":{"currentFolderId":"f1","tasks":[]},"version":0})");
}

// bind restores before it starts listening, so the restore reaches no write; advancing the clock
// lets any pending timer fire, yet no write is counted.
TEST_F(PersistenceTest, RestoringDoesNotWriteBack) {
  writeStoreFile("stories", "story-storage", R"({"state":{"currentStoryId":"x"},"version":0})");
  Persistence p(loop, dir.path());
  JsonStore store("story-storage", projectDefaults());
  p.bind(store, {"story-storage", Backing::storeFile, "stories", {}});
  loop.advance(3s);
  EXPECT_EQ(p.files().stats().writes, 0u);
}

// A stored value that cannot be restored keeps the defaults, and is kept aside before the
// first write replaces it.
TEST_F(PersistenceTest, UnrestorableStatesAreKeptAsideBeforeTheFirstWrite) {
  struct Case {
    std::string name;
    std::string envelope;
    std::string logLine;
  };
  // Each case fails at a different step of restore: the nonzero version check, the JSON parse, and
  // the object check.
  const std::vector<Case> cases = {
      {"newer version", R"({"state":{"currentStoryId":"x"},"version":1})",
       "State loaded from storage couldn't be migrated since no migrate function was provided"},
      {"not json", R"({"state":{"currentStoryId":"x")", "cannot be read"},
      {"not an object", R"([1,2])", "cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::clearRecent();
    test::TempDir d;
    writeFileAtomic(d / "stories.json", json{{"story-storage", c.envelope}}.dump());
    const std::string before = readFile(d / "stories.json");
    ManualScheduler l;
    Persistence p(l, d.path());
    JsonStore store("story-storage", projectDefaults());
    p.bind(store, {"story-storage", Backing::storeFile, "stories", {}});
    EXPECT_EQ(store.state(), projectDefaults());
    EXPECT_TRUE(logged(c.logLine));

    // The first change is what copies the unreadable file aside, before its value is replaced.
    store.set("currentStoryId", "p2");
    bool done = false;
    p.saveAllImmediately([&](bool, const std::string&) { done = true; });
    ASSERT_TRUE(test::waitUntil([&] { l.runPending(); return done; }));

    std::vector<std::filesystem::path> backups;
    for (auto& e : std::filesystem::directory_iterator(d.path()))
      if (e.path().filename().string().rfind("stories.json.bak-", 0) == 0) backups.push_back(e.path());
    ASSERT_EQ(backups.size(), 1u);
    // The backup is the whole store file byte for byte, not just the one value.
    EXPECT_EQ(readFile(backups[0]), before);
    auto saved = json::parse(json::parse(readFile(d / "stories.json"))["story-storage"].get<std::string>());
    EXPECT_EQ(saved["state"]["currentStoryId"], "p2");
  }
}

TEST_F(PersistenceTest, AStoreWhoseFileCannotBeLoadedKeepsItsDefaultsAndTheFile) {
  // Truncated JSON, so the adapter cannot load the file and restore keeps the defaults; the file
  // must stay as it was even after a change, a debounce window and a full save.
  const std::string damaged = "{\"story-storage\": ";
  writeFileAtomic(dir / "stories.json", damaged);
  {
    Persistence p(loop, dir.path());
    JsonStore store("story-storage", projectDefaults());
    p.bind(store, {"story-storage", Backing::storeFile, "stories", {}});
    EXPECT_EQ(store.state(), projectDefaults());
    store.set("currentStoryId", "changed");
    loop.advance(2s);
    flush(p);
  }
  EXPECT_EQ(readFile(dir / "stories.json"), damaged);
  EXPECT_TRUE(logged("Failed to get item story-storage from store stories:"));
}

TEST_F(PersistenceTest, LocalStorageStoresAreWrittenOnEveryChangeAndRestored) {
  {
    Persistence p(loop, dir.path());
    JsonStore store("resource-storage", {{"resources", json::array()}});
    p.bind(store, {"resource-storage", Backing::localStorage, "", {}});
    // Two changes in one loop turn share one posted write: runPending runs it, and flushWrites
    // waits for the writer thread to put the row.
    store.set("resources", json::array({{{"id", "r1"}}}));
    store.set("resources", json::array({{{"id", "r1"}}, {{"id", "r2"}}}));
    loop.runPending();
    p.flushWrites();
    EXPECT_EQ(json::parse(*p.localStorage().get("resource-storage"))["state"]["resources"].size(), 2u);
    EXPECT_EQ(p.files().stats().writes, 0u);
  }
  ManualScheduler loop2;
  // A second Persistence on the same folder reopens the database file and restores the row written
  // above.
  Persistence p2(loop2, dir.path());
  JsonStore store2("resource-storage", {{"resources", json::array()}});
  p2.bind(store2, {"resource-storage", Backing::localStorage, "", {}});
  EXPECT_EQ(store2.state()["resources"][1]["id"], "r2");
}

TEST(LocalDatabaseTest, KeyValueRoundTripSurvivesReopening) {
  test::TempDir dir;
  {
    LocalDatabase db(dir / "t.db");
    KeyValueTable t(db, "api_workflows");
    EXPECT_TRUE(t.put("b", "{\"name\":\"工作流\"}"));
    EXPECT_TRUE(t.put("a", "1"));
    EXPECT_TRUE(t.put("a", "2"));
    // A key that looks like SQL is stored literally, because it is bound as a parameter and never
    // formatted into the statement.
    EXPECT_TRUE(t.put("quote'; DROP TABLE api_workflows; --", "x"));
    EXPECT_TRUE(t.remove("b"));
  }
  LocalDatabase db(dir / "t.db");
  EXPECT_FALSE(db.inMemory());
  KeyValueTable t(db, "api_workflows");
  EXPECT_EQ(t.get("a"), "2");
  EXPECT_EQ(t.get("b"), std::nullopt);
  auto all = t.all();
  ASSERT_EQ(all.size(), 2u);
  // all sorts by key, so "a" comes first and this key second, with "b" removed.
  EXPECT_EQ(all[1].first, "quote'; DROP TABLE api_workflows; --");
  // local_storage is a separate table in the same file, so a key written to api_workflows is
  // absent there.
  KeyValueTable other(db, "local_storage");
  EXPECT_EQ(other.get("a"), std::nullopt);
}

TEST(LocalDatabaseTest, AnUnopenableFileFallsBackToMemory) {
  test::TempDir dir;
  // A regular file where a folder is needed makes the database path impossible to create, forcing
  // the in-memory fallback.
  writeFileAtomic(dir / "blocker", "file");
  LocalDatabase db(dir / "blocker" / "t.db");
  EXPECT_TRUE(db.inMemory());
  KeyValueTable t(db, "local_storage");
  EXPECT_TRUE(t.put("k", "v"));
  EXPECT_EQ(t.get("k"), "v");
}

}  // namespace
}  // namespace tavrin

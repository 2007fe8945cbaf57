/*
 * Tests ResourceStore: record checks, id assignment, rename and delete, and a round trip through
 * local storage. Fixture tests mirror the store through followPatches and count the patches, so an
 * action that changes nothing must publish nothing. The persistence tests bind stores to
 * Persistence on a ManualScheduler, drain the loop and flush writes before reading the stored text
 * back.
 */
#include "core/assets/resource_store.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/persistence.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

json record(const std::string& name, const std::string& type = "image", const std::string& storyId = "s1") {
  // A record that fits by default; its url is built from the name.
  return {{"storyId", storyId}, {"name", name}, {"type", type}, {"url", "http://asset.localhost/%2Fp%2F" + name}};
}

// Every action's patch, applied to the state before it, must give the state after it: the UI
// mirrors the store from these patches alone.
class ResourceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counts every patch so tests can assert that failed or no-op actions publish none.
    test::followPatches(store, mirror, [this](const StorePatch&) { ++patches; });
  }

  ResourceStore store;
  json mirror;
  int patches = 0;
};

TEST_F(ResourceStoreTest, AddGivesANewIdAndKeepsTheCallersMembers) {
  json r = record("a.png");
  r["id"] = "chosen-by-caller";
  r["duration"] = 4.5;
  const std::string id = store.addResource(r);
  const std::string second = store.addResource(record("b.mp4", "video", "s2"));

  EXPECT_NE(id, "chosen-by-caller");
  // 36 characters is the hyphenated text form of a UUID.
  EXPECT_EQ(id.size(), 36u);
  EXPECT_NE(id, second);
  ASSERT_EQ(store.resources().size(), 2u);
  const json* added = store.findResource(id);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ((*added)["name"], "a.png");
  EXPECT_EQ((*added)["duration"], 4.5);
  EXPECT_EQ(store.resources()[1]["storyId"], "s2");
}

TEST_F(ResourceStoreTest, RecordsThatDoNotFitChangeNothing) {
  json noUrl = record("a.png");
  noUrl.erase("url");
  json numberName = record("a.png");
  numberName["name"] = 3;
  // Five misfits: not an object, a missing url, a numeric name, an unknown type and an empty type.
  for (const json& bad : {json::array(), noUrl, numberName, record("a.png", "sticker"), record("a.png", "")}) {
    EXPECT_THROW(store.addResource(bad), Error) << bad.dump();
    EXPECT_TRUE(resourceRecordProblem(bad).has_value());
  }
  EXPECT_TRUE(store.resources().empty());
  // Zero patches proves a rejected add publishes nothing.
  EXPECT_EQ(patches, 0);
  for (const char* type : {"image", "video", "audio", "subtitle", "file"})
    EXPECT_FALSE(resourceRecordProblem(record("x", type)).has_value()) << type;
}

TEST_F(ResourceStoreTest, RenameAndDeleteTouchOnlyTheNamedRecords) {
  const std::string a = store.addResource(record("a.png"));
  const std::string b = store.addResource(record("b.png"));
  const std::string c = store.addResource(record("c.srt", "subtitle"));
  const std::string d = store.addResource(record("d.mp3", "audio"));

  store.renameResource(b, "封面");
  EXPECT_EQ((*store.findResource(b))["name"], "封面");
  const int before = patches;
  store.renameResource("missing", "x");
  store.deleteResource("missing");
  store.deleteResources({"missing", "other"});
  // Actions naming only missing ids leave the patch count where it was.
  EXPECT_EQ(patches, before);

  // Existing and missing ids mixed in one call: only the existing ones go, leaving b alone.
  store.deleteResources({a, c, "missing"});
  store.deleteResource(d);
  ASSERT_EQ(store.resources().size(), 1u);
  EXPECT_EQ(store.resources()[0]["id"], b);
}

TEST(ResourceStorePersistence, TheListIsKeptInLocalStorageForEveryProject) {
  test::TempDir dir;
  json stored;
  {
    ManualScheduler loop;
    Persistence persistence(loop, dir.path());
    ResourceStore store;
    persistence.bind(store, {ResourceStore::kPersistName, Backing::localStorage, "",
                             ResourceStore::persistedFields()});
    store.addResource(record("a.png", "image", "s1"));
    store.addResource(record("b.vtt", "subtitle", "s2"));
    // The loop is drained and writes flushed so the stored text exists before it is read.
    loop.runPending();
    persistence.flushWrites();
    stored = json::parse(*persistence.localStorage().get("resource-storage"));
  }
  EXPECT_EQ(stored["version"], 0);
  // The stored state holds only the persisted field, "resources", inside a version-0 envelope.
  ASSERT_EQ(stored["state"].size(), 1u);
  ASSERT_EQ(stored["state"]["resources"].size(), 2u);

  ManualScheduler loop;
  Persistence persistence(loop, dir.path());
  ResourceStore store;
  // A new store bound to the same folder takes the stored list back at bind time.
  persistence.bind(store, {ResourceStore::kPersistName, Backing::localStorage, "",
                           ResourceStore::persistedFields()});
  EXPECT_EQ(store.resources(), stored["state"]["resources"]);
  EXPECT_EQ(store.resources()[1]["storyId"], "s2");
}

TEST(ResourceStorePersistence, AStoredListOfTheWrongShapeIsNotTaken) {
  ResourceStore store;
  store.addResource(record("a.png"));
  const json before = store.snapshot();
  // Three wrong shapes: a non-list, a non-object entry and an entry with no id; each throws and
  // the snapshot stays as before.
  for (const json& state : {json{{"resources", "x"}}, json{{"resources", json::array({1})}},
                            json{{"resources", json::array({{{"name", "no id"}}})}}}) {
    EXPECT_ANY_THROW(store.applyRestored(state)) << state.dump();
    EXPECT_EQ(store.snapshot(), before);
  }
}

}  // namespace
}  // namespace tavrin

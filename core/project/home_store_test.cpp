/*
 * Covers the store in memory and across restarts: a mirror that follows the published patches
 * shows the first snapshot and each change, and the revision shows when nothing was sent. A
 * persistence instance bound to a temporary folder saves the view and a fresh one reads it back.
 */
#include "core/project/home_store.h"

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/persistence.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

TEST(HomeStoreTest, TheChosenViewIsPublishedAndAnUnknownOneRefused) {
  HomeStore store;
  json mirror;
  test::followPatches(store, mirror);
  EXPECT_EQ(mirror, json({{"projectView", "grid"}}));

  store.setProjectView("list");
  EXPECT_EQ(mirror["projectView"], "list");
  const uint64_t rev = store.rev();
  store.setProjectView("list");
  EXPECT_EQ(store.rev(), rev);  // nothing changed, nothing sent
  // The refused view throws before anything is published, so both the view and the revision stay
  // as they were.
  EXPECT_THROW(store.setProjectView("table"), Error);
  EXPECT_EQ(store.projectView(), "list");
  EXPECT_EQ(store.rev(), rev);
}

TEST(HomeStoreTest, TheViewSurvivesARestartAndAnUnknownStoredOneReadsAsTheGrid) {
  test::TempDir dir;
  ManualScheduler loop;
  {
    Persistence p(loop, dir.path());
    HomeStore store;
    p.bind(store, {HomeStore::kPersistName, Backing::storeFile, HomeStore::kStoreFile, {}});
    store.setProjectView("list");
    bool done = false;
    // Saving runs through the manual scheduler, so the loop must be pumped until the done callback
    // fires; the block then ends and destroys this store before the next block binds a new one.
    p.saveAllImmediately([&](bool, const std::string&) { done = true; });
    ASSERT_TRUE(test::waitUntil([&] {
      loop.runPending();
      return done;
    }));
  }
  {
    Persistence p(loop, dir.path());
    HomeStore store;
    p.bind(store, {HomeStore::kPersistName, Backing::storeFile, HomeStore::kStoreFile, {}});
    EXPECT_EQ(store.projectView(), "list");
  }
  // Each bad value is written straight into the store file as an envelope, itself a JSON string
  // under the persist name, then read by a fresh binding, which must fall back to grid.
  for (const json& stored : {json("mosaic"), json(3), json(nullptr)}) {
    SCOPED_TRACE(stored.dump());
    const json envelope = {{"state", {{"projectView", stored}}}, {"version", 0}};
    writeFileAtomic(dir / "home.json", json{{HomeStore::kPersistName, envelope.dump()}}.dump());
    Persistence p(loop, dir.path());
    HomeStore store;
    p.bind(store, {HomeStore::kPersistName, Backing::storeFile, HomeStore::kStoreFile, {}});
    EXPECT_EQ(store.projectView(), "grid");
  }
}

}  // namespace
}  // namespace tavrin

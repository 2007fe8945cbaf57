/*
 * Tests the plugin store's actions, its lookup order and its persistence. The fixture attaches a
 * mirror before each test, so every action also has its published patch checked against the
 * store's state. The last test saves through a Persistence bound to local storage and reopens it
 * with a fresh store. It checks which fields were kept and that record members the program does
 * not know survive the save and load.
 */
#include "core/plugins/plugin_store.h"

#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/persistence.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

// A one-node graph whose node "3" and its "seed" input match the mapping every record() carries.
const json kGraph = {{"3", {{"class_type", "KSampler"}, {"inputs", {{"seed", 1}}}}}};

// Builds a minimal valid record that differs only by id and mode, so the tests tell records apart
// by mode.
MappedWorkflow record(const std::string& id, const std::string& mode = "img2img") {
  MappedWorkflow w;
  w.id = id;
  w.name = "工作流 " + id;
  w.workflow = kGraph;
  w.mode = mode;
  w.mappings = std::vector<WorkflowMapping>{{"3", "seed", "seed"}};
  return w;
}

// Every action's patch, applied to the state before it, must give the state after it: the UI
// mirrors the store from these patches alone.
class PluginStoreTest : public ::testing::Test {
 protected:
  // Runs before every test, so the mirror sees the patches from the very first action.
  void SetUp() override {
    test::followPatches(store, mirror);
  }

  PluginStore store;
  json mirror;
};

TEST_F(PluginStoreTest, GetWorkflowLooksInBuiltinsThenInstalledThenCustom) {
  // "shared" is both installed (mode image) and custom (mode txt2img), so the installed record
  // must be the one found. "ltx2_first_frame" is also stored as custom with mode "video", yet the
  // built-in of that id must come back.
  store.putInstalledPlugin(record("shared", "image"));
  store.addCustomWorkflow(record("shared", "txt2img"));
  store.addCustomWorkflow(record("custom_1a2b3c4d"));
  store.addCustomWorkflow(record("ltx2_first_frame", "video"));

  EXPECT_EQ(store.getWorkflow("shared")->mode, "image");
  EXPECT_EQ(store.getWorkflow("custom_1a2b3c4d")->mode, "img2img");
  EXPECT_FALSE(store.getWorkflow("nothing").has_value());

  const auto ltx = store.getWorkflow("ltx2_first_frame");
  ASSERT_TRUE(ltx.has_value());
  EXPECT_EQ(ltx->name, "LTX 2.0 (首帧)");
  // The fps and formula come from the built-in record; the unset mappings and mode show that
  // nothing was taken from the custom copy.
  EXPECT_EQ(ltx->framesPerSecond(), 25);
  EXPECT_EQ(ltx->formula, "ltx");
  EXPECT_FALSE(ltx->mappings.has_value());
  EXPECT_FALSE(ltx->mode.has_value());
  EXPECT_EQ(ltx->workflow.at("75").at("class_type"), "SaveVideo");
  const auto wan = store.getWorkflow("wan2_2_i2v");
  EXPECT_EQ(wan->framesPerSecond(), 16);
  EXPECT_EQ(wan->formula, "wan");
}

TEST_F(PluginStoreTest, AddCustomWorkflowParsesTextAndReplacesBySameId) {
  // The graph is passed as text to show that addCustomWorkflow parses it into JSON.
  MappedWorkflow w = record("custom_00ff00ff");
  w.workflow = kGraph.dump();
  store.addCustomWorkflow(w);
  ASSERT_EQ(store.customWorkflows().size(), 1u);
  EXPECT_EQ(store.customWorkflows()[0].workflow, kGraph);

  // Same id with a new name and graph: the record is replaced in place and the count stays one.
  w.name = "改名";
  w.workflow = json{{"9", {{"class_type", "SaveImage"}, {"inputs", json::object()}}}}.dump();
  store.addCustomWorkflow(w);
  ASSERT_EQ(store.customWorkflows().size(), 1u);
  EXPECT_EQ(store.customWorkflows()[0].name, "改名");
  EXPECT_EQ(store.customWorkflows()[0].workflow.at("9").at("class_type"), "SaveImage");

  // Text that is not JSON throws Error, and the record stored before survives unchanged.
  w.workflow = "{not json";
  EXPECT_THROW(store.addCustomWorkflow(w), Error);
  EXPECT_EQ(store.customWorkflows()[0].name, "改名");

  store.removeCustomWorkflow("custom_00ff00ff");
  EXPECT_TRUE(store.customWorkflows().empty());
}

TEST_F(PluginStoreTest, UninstallKeepsCustomCopiesOfThePlugin) {
  // The custom copy has its own id, so uninstalling p1 must leave it while p2 stays installed.
  store.putInstalledPlugin(record("p1", "video"));
  store.putInstalledPlugin(record("p2", "audio"));
  store.addCustomWorkflow(record("custom_p1_ab12", "video"));
  EXPECT_TRUE(store.isInstalled("p1"));

  store.uninstallPlugin("p1");
  EXPECT_FALSE(store.isInstalled("p1"));
  EXPECT_EQ(store.installedPlugins(), std::vector<std::string>{"p2"});
  ASSERT_EQ(store.dynamicWorkflows().size(), 1u);
  EXPECT_EQ(store.dynamicWorkflows()[0].id, "p2");
  EXPECT_EQ(store.getWorkflow("custom_p1_ab12")->mode, "video");
  EXPECT_FALSE(store.getWorkflow("p1").has_value());
}

TEST_F(PluginStoreTest, InstallingAgainUpdatesTheRecord) {
  store.putInstalledPlugin(record("p1", "image"));
  // Same id with a version set: the id stays listed once and the stored record is replaced.
  MappedWorkflow newer = record("p1", "image");
  newer.version = "1.1";
  store.putInstalledPlugin(newer);
  EXPECT_EQ(store.installedPlugins(), std::vector<std::string>{"p1"});
  ASSERT_EQ(store.dynamicWorkflows().size(), 1u);
  EXPECT_EQ(store.dynamicWorkflows()[0].version, "1.1");
}

TEST_F(PluginStoreTest, UpdateDynamicWorkflowMergesFields) {
  MappedWorkflow p = record("p1", "video");
  p.author = "作者";
  store.putInstalledPlugin(p);
  const json graph = {{"5", {{"class_type", "SaveVideo"}, {"inputs", json::object()}}}};
  // The changes try to alter the id, pass the workflow as text, replace the mappings and set the
  // fps. The author is not mentioned, so it must survive the merge.
  store.updateDynamicWorkflow("p1", {{"id", "hijack"},
                                     {"workflow", graph.dump()},
                                     {"mappings", json::array({{{"nodeId", "5"},
                                                                {"inputKey", "x"},
                                                                {"pinId", "output"}}})},
                                     {"fps", 24}});
  const MappedWorkflow& w = store.dynamicWorkflows()[0];
  EXPECT_EQ(w.id, "p1");
  EXPECT_EQ(w.workflow, graph);
  EXPECT_EQ(w.mappings->at(0).pinId, "output");
  EXPECT_EQ(w.framesPerSecond(), 24);
  EXPECT_EQ(w.author, "作者");

  // A text fps fails the conversion back to a record, and the earlier fps of 24 must still be
  // there.
  EXPECT_THROW(store.updateDynamicWorkflow("p1", {{"fps", "fast"}}), std::exception);
  EXPECT_EQ(store.dynamicWorkflows()[0].framesPerSecond(), 24);
  // rev() must stay the same across the three actions below, because each one finds nothing to
  // change.
  const uint64_t rev = store.rev();
  store.updateDynamicWorkflow("not-installed", {{"name", "x"}});
  store.uninstallPlugin("not-installed");
  store.removeCustomWorkflow("not-there");
  EXPECT_EQ(store.rev(), rev);
}

TEST(PluginStorePersistence, OnlyTheThreeListsAreKeptInLocalStorage) {
  test::TempDir dir;
  json restoredFrom;
  {
    ManualScheduler loop;
    Persistence persistence(loop, dir.path());
    PluginStore store;
    persistence.bind(store, {PluginStore::kPersistName, Backing::localStorage, "",
                             PluginStore::persistedFields()});
    MappedWorkflow p = record("p1", "image");
    // extra carries a member the record type does not know, to check that it survives a save and a
    // load.
    p.extra["downloadCount"] = 1500;  // a catalogue field the program does not know
    store.putInstalledPlugin(p);
    store.addCustomWorkflow(record("custom_12345678"));
    // Running the pending loop tasks and flushing the writes puts the saved state into local
    // storage before it is read back.
    loop.runPending();
    persistence.flushWrites();
    restoredFrom = json::parse(*persistence.localStorage().get("plugin-storage"));
  }
  // The stored value is {version, state}, and state holds exactly the three persisted lists,
  // compared in the key order that items() gives.
  EXPECT_EQ(restoredFrom["version"], 0);
  std::vector<std::string> keys;
  for (auto& [k, v] : restoredFrom["state"].items()) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"customWorkflows", "dynamicWorkflows", "installedPlugins"}));

  // A new scheduler, persistence and store over the same directory; binding restores what the
  // first store saved.
  ManualScheduler loop;
  Persistence persistence(loop, dir.path());
  PluginStore store;
  persistence.bind(store, {PluginStore::kPersistName, Backing::localStorage, "",
                           PluginStore::persistedFields()});
  EXPECT_TRUE(store.isInstalled("p1"));
  EXPECT_EQ(store.getWorkflow("p1")->extra["downloadCount"], 1500);
  EXPECT_EQ(store.getWorkflow("custom_12345678")->mappings->at(0).inputKey, "seed");
  // The restored records serialise to the same JSON that was written.
  EXPECT_EQ(store.snapshot()["dynamicWorkflows"], restoredFrom["state"]["dynamicWorkflows"]);
}

}  // namespace
}  // namespace tavrin

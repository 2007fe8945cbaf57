/*
 * Drives ApiWorkflowStore through its public actions against a real database and key file in a
 * temporary directory. A manual clock controls every timestamp. The tests check the newest-first
 * order, the folder rules, deletion of subtrees, item paths, import and the protection of secret
 * values. reloaded() builds a second store on the same table to compare what was written with what
 * is held in memory.
 */
#include "core/api_workflow/api_workflow_store.h"

#include <gtest/gtest.h>

#include "core/base/clock.h"
#include "core/base/secrets.h"
#include "core/persistence/local_database.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

// Every action's patch, applied to the state before it, must give the state after it; and
// what the table holds must load back as the same list.
class ApiWorkflowStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The mirror starts following the store's published patches before any action runs.
    test::followPatches(store, mirror);
  }

  // Type and timestamps are left at their defaults so that saveWorkflow fills them.
  ApiWorkflowItem workflow(const std::string& id, const std::string& name, json nodes = json::array()) {
    ApiWorkflowItem w;
    w.id = id;
    w.name = name;
    w.nodes = std::move(nodes);
    w.edges = json::array();
    return w;
  }

  std::vector<std::string> ids() const {
    std::vector<std::string> out;
    for (const auto& i : store.items()) out.push_back(i.id);
    return out;
  }

  // The list as a fresh store reads it from the table.
  json reloaded() {
    // Built on the same table, key file and clock, so protected values reveal with the same key.
    ApiWorkflowStore again(table, secrets, clock);
    again.loadWorkflows();
    return again.snapshot()["items"];
  }

  test::TempDir tmp;
  LocalDatabase db{tmp / "tavrin.db"};
  KeyValueTable table{db, "api_workflows"};
  SecretBox secrets{tmp / "secret.key"};
  ManualClock clock;
  ApiWorkflowStore store{table, secrets, clock};
  json mirror;
};

// Row c has no timestamps and receives the clock's time, which sorts it above b's 300 and a's 100.
TEST_F(ApiWorkflowStoreTest, LoadingSkipsForeignAndInvalidEntriesFillsDefaultsAndSortsNewestFirst) {
  table.put("global_api_mappings", R"({"storyboard_text": {"apiId": "a"}})");
  table.put("no-id", R"({"name": "orphan"})");
  table.put("broken", "{not json");
  table.put("a", R"({"id": "a", "name": "A", "createdAt": 1, "updatedAt": 100, "nodes": [], "edges": [], "position": {"x": 1}})");
  table.put("b", R"({"id": "b", "name": "B", "type": "folder", "parentId": null, "createdAt": 1, "updatedAt": 300})");
  table.put("c", R"({"id": "c", "name": "C", "parentId": "b"})");
  store.loadWorkflows();

  EXPECT_EQ(ids(), (std::vector<std::string>{"c", "b", "a"}));
  const ApiWorkflowItem& c = store.items()[0];
  EXPECT_EQ(c.type, "workflow");
  EXPECT_EQ(c.parentId, "b");
  EXPECT_EQ(c.createdAt, clock.nowMs());
  EXPECT_EQ(c.updatedAt, clock.nowMs());
  EXPECT_EQ(store.items()[2].extra["position"]["x"], 1);  // unknown members kept
  EXPECT_EQ(store.getWorkflows().size(), 2u);
  EXPECT_EQ(store.getWorkflowById("b"), nullptr);  // a folder is not a workflow
  EXPECT_FALSE(store.isLoading());
}

TEST_F(ApiWorkflowStoreTest, ActionsKeepTheListSortedAndTheTableInStep) {
  // The folder gets the current time; advancing the clock gives the workflow a later updatedAt,
  // which puts it in front.
  const std::string folder = store.createFolder("图片", std::nullopt);
  ASSERT_FALSE(folder.empty());
  clock.advance(std::chrono::seconds(1));
  ApiWorkflowItem w = workflow("custom_1a2b3c4d", "生图");
  ASSERT_TRUE(store.saveWorkflow(w));
  EXPECT_EQ(ids(), (std::vector<std::string>{"custom_1a2b3c4d", folder}));

  store.moveItem("custom_1a2b3c4d", folder);
  const int64_t created = store.getWorkflowById("custom_1a2b3c4d")->createdAt;
  clock.advance(std::chrono::seconds(1));
  // Saving again keeps where the workflow lives and when it was made.
  w.name = "生图 v2";
  // Clearing parentId in the caller's copy has no effect: saveWorkflow takes the stored parentId.
  w.parentId.reset();
  ASSERT_TRUE(store.saveWorkflow(w));
  const ApiWorkflowItem* saved = store.getWorkflowById("custom_1a2b3c4d");
  EXPECT_EQ(saved->parentId, folder);
  EXPECT_EQ(saved->createdAt, created);
  EXPECT_EQ(saved->updatedAt, clock.nowMs());
  EXPECT_EQ(store.getItemPath("custom_1a2b3c4d"), "图片 / 生图 v2");

  // The older item moves to the front when it changes.
  clock.advance(std::chrono::seconds(1));
  // The rename sets the latest updatedAt, so the folder moves to index 0.
  store.renameItem(folder, "图像");
  EXPECT_EQ(ids().front(), folder);
  // The table rows must read back exactly as the in-memory list.
  EXPECT_EQ(reloaded(), store.snapshot()["items"]);
}

// The three moves target the item itself, its child and its grandchild; isBelow refuses each, so
// the snapshot stays identical.
TEST_F(ApiWorkflowStoreTest, AFolderCannotMoveIntoItselfOrBelowItself) {
  const std::string top = store.createFolder("top", std::nullopt);
  const std::string child = store.createFolder("child", top);
  const std::string grandchild = store.createFolder("grandchild", child);
  const json before = store.snapshot();
  store.moveItem(top, top);
  store.moveItem(top, child);
  store.moveItem(top, grandchild);
  EXPECT_EQ(store.snapshot(), before);
  // A move to the root is allowed; grandchild then has the newest updatedAt and sits at index 0.
  store.moveItem(grandchild, std::nullopt);
  EXPECT_EQ(store.items()[0].parentId, std::nullopt);
}

// The subtree is top, sub, w1 and w2. Deleting top also clears the current id, because w2 is
// removed through sub.
TEST_F(ApiWorkflowStoreTest, DeletingAFolderRemovesEverythingBelowIt) {
  const std::string top = store.createFolder("top", std::nullopt);
  const std::string sub = store.createFolder("sub", top);
  store.saveWorkflow(workflow("w1", "in top"));
  store.moveItem("w1", top);
  store.saveWorkflow(workflow("w2", "in sub"));
  store.moveItem("w2", sub);
  store.saveWorkflow(workflow("w3", "elsewhere"));
  store.setCurrentWorkflowId("w2");

  store.deleteItem(top);
  EXPECT_EQ(ids(), (std::vector<std::string>{"w3"}));
  EXPECT_EQ(store.currentWorkflowId(), std::nullopt);
  EXPECT_EQ(reloaded(), store.snapshot()["items"]);
}

TEST_F(ApiWorkflowStoreTest, ItemPathsFollowAtMostTenParentLinks) {
  std::optional<std::string> parent;
  // Each folder is created inside the previous one, so f0 is the root and f11 is the deepest.
  for (int i = 0; i < 12; ++i) parent = store.createFolder("f" + std::to_string(i), parent);
  store.saveWorkflow(workflow("w", "leaf"));
  store.moveItem("w", parent);
  // The leaf plus 10 parent links reach f2; f1 and f0 lie beyond the limit.
  EXPECT_EQ(store.getItemPath("w"), "f2 / f3 / f4 / f5 / f6 / f7 / f8 / f9 / f10 / f11 / leaf");
  EXPECT_EQ(store.getItemPath("unknown"), "");
}

TEST_F(ApiWorkflowStoreTest, ImportReplacesAnItemWithTheSameIdAndFillsDefaults) {
  store.saveWorkflow(workflow("w", "old"));
  clock.advance(std::chrono::seconds(5));
  // The imported createdAt of 7 is kept, but updatedAt becomes the clock's time, 5 seconds after
  // the first save.
  store.importItem({{"id", "w"}, {"name", "imported"}, {"createdAt", 7}, {"updatedAt", 8},
                    {"nodes", json::array()}, {"edges", json::array()}});
  ASSERT_EQ(store.items().size(), 1u);
  EXPECT_EQ(store.items()[0].name, "imported");
  EXPECT_EQ(store.items()[0].type, "workflow");
  EXPECT_EQ(store.items()[0].createdAt, 7);
  EXPECT_EQ(store.items()[0].updatedAt, clock.nowMs());
  EXPECT_THROW(store.importItem({{"name", "no id"}}), json::exception);
}

TEST_F(ApiWorkflowStoreTest, SecretValuesAreProtectedInTheTable) {
  const json nodes = json::parse(R"([
    {"id": "s", "type": "secret", "data": {"label": "API Key", "value": "sk-live-123", "isMasked": true}},
    {"id": "t", "type": "text", "data": {"label": "note", "value": "plain"}}])");
  // The text node shares the same data shape but is not of type "secret", so "plain" stays
  // readable in the row.
  store.saveWorkflow(workflow("w", "secret", nodes));

  const std::string row = *table.get("w");
  EXPECT_EQ(row.find("sk-live-123"), std::string::npos);
  EXPECT_NE(row.find("enc:v1:"), std::string::npos);
  EXPECT_NE(row.find("plain"), std::string::npos);
  // Clear in memory and in the mirror, clear again after a reload.
  EXPECT_EQ(store.items()[0].nodes[0]["data"]["value"], "sk-live-123");
  EXPECT_EQ(reloaded()[0]["nodes"][0]["data"]["value"], "sk-live-123");

  // A clear value found in the table is read, and protected on the next write.
  table.put("old", R"({"id": "old", "name": "old", "nodes": [{"id": "s", "type": "secret",
      "data": {"value": "sk-old"}}], "edges": []})");
  // Loading again replaces the whole list from the table, including the new row.
  store.loadWorkflows();
  EXPECT_EQ(store.getWorkflowById("old")->nodes[0]["data"]["value"], "sk-old");
  // The rename writes the item, which protects the clear value found in the table.
  store.renameItem("old", "old 2");
  EXPECT_EQ(table.get("old")->find("sk-old"), std::string::npos);
}

TEST_F(ApiWorkflowStoreTest, ASecretAnotherKeyProtectedIsKeptUnchanged) {
  // Values protected with another key file cannot be revealed by this store's key.
  SecretBox other(tmp / "other.key");
  const std::string foreign = other.protect("sk-foreign");
  table.put("w", json({{"id", "w"}, {"name", "w"}, {"edges", json::array()},
                       {"nodes", {{{"id", "s"}, {"type", "secret"}, {"data", {{"value", foreign}}}}}}})
                     .dump());
  store.loadWorkflows();
  // The value that cannot be read stays empty in memory.
  EXPECT_EQ(store.items()[0].nodes[0]["data"]["value"], "");
  store.renameItem("w", "renamed");
  // Renaming writes the remembered protected text back unchanged rather than protecting the empty
  // value.
  EXPECT_NE(table.get("w")->find(foreign), std::string::npos);
}

}  // namespace
}  // namespace tavrin

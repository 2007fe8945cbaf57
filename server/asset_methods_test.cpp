// The assets.* bridge methods: param shapes as the UI sends them, and the answers it gets.
#include "server/asset_methods.h"

#include <gtest/gtest.h>

#include <future>

#include "core/assets/asset_store.h"
#include "core/tasks/task_manager.h"
#include "core/base/app_loop.h"
#include "core/base/job_pool.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"

namespace tavrin {
namespace {

// The store runs on the fixture's loop with one pool worker. Its reads are done through
// `loop.invoke`, so they happen on the loop as the handlers do.
class AssetMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.start();
    registerAssetMethods(rpc, assets);
  }
  // The pool is joined before the loop stops, so no job outlives the loop it may post to.
  void TearDown() override {
    jobs.join();
    loop.stop();
  }

  json call(const std::string& method, const json& params = json::object()) {
    return test::callAndWait(rpc, method, params);
  }

  AppLoop loop;
  JobPool jobs{1};
  RpcRegistry rpc{loop, jobs};
  TaskManager manager;
  AssetStore assets{loop, manager, nullptr};
};

// The character is added while `folder` is current, which is why its folderId equals that folder.
TEST_F(AssetMethodsTest, ActionsTakeTheContractsParams) {
  const std::string folder = call("assets.createFolder", {{"name", "人物"}, {"storyId", "p"}})["result"]["folderId"];
  EXPECT_EQ(call("assets.setCurrentFolder", {{"folderId", folder}}), json({{"result", nullptr}}));
  const std::string c = call("assets.addCharacter", {{"record", {{"name", "林"}, {"storyId", "p"}}}})["result"]["characterId"];
  const std::string s = call("assets.addScene", {{"record", {{"name", "街"}}}})["result"]["sceneId"];
  call("assets.updateCharacter", {{"characterId", c}, {"changes", {{"description", "主角"}}}});
  call("assets.selectAsset", {{"assetId", s}, {"type", "scene"}});
  call("assets.createFolder", {{"name", "子"}, {"storyId", "p"}, {"parentId", folder}});
  loop.invoke([&] {
    EXPECT_EQ(assets.characters()[0]["folderId"], folder);
    EXPECT_EQ(assets.characters()[0]["description"], "主角");
    // Index 1 is the subfolder, because it was created after the first folder.
    EXPECT_EQ(assets.folders()[1]["parentId"], folder);
    EXPECT_EQ(assets.currentAssetType(), "scene");
  });
  // Deleting the scene and then the folder must also clear the character filed in that folder and
  // the current selection, as the next checks require.
  call("assets.deleteAssets", {{"assets", {{{"assetId", s}, {"type", "scene"}}}}});
  call("assets.deleteFolder", {{"folderId", folder}});
  loop.invoke([&] {
    EXPECT_TRUE(assets.characters().empty());
    EXPECT_TRUE(assets.scenes().empty());
    EXPECT_TRUE(assets.folders().empty());
    EXPECT_FALSE(assets.currentAssetId());
  });

  // Cancelling a processing task keeps it in the list with the error "User Cancelled", and
  // clearCompletedTasks then removes it.
  const std::string t = call("assets.addTask", {{"task", {{"status", "processing"}}}})["result"]["taskId"];
  call("assets.cancelTask", {{"taskId", t}});
  loop.invoke([&] { EXPECT_EQ(assets.tasks()[0]["error"], "User Cancelled"); });
  call("assets.clearCompletedTasks");
  loop.invoke([&] { EXPECT_TRUE(assets.tasks().empty()); });

  // Each entry breaks one rule: a record that is text, missing changes, an unknown type "prop",
  // `items` in place of `assets`, a missing type, `id` in place of characterId, a missing storyId,
  // a missing folderId, and a numeric storyId.
  const std::vector<std::pair<std::string, json>> invalid = {
      {"assets.addCharacter", {{"record", "林"}}},
      {"assets.updateScene", {{"sceneId", s}}},
      {"assets.deleteAssets", {{"assets", {{{"assetId", s}, {"type", "prop"}}}}}},
      {"assets.deleteAssets", {{"items", {{{"id", s}, {"type", "scene"}}}}}},
      {"assets.selectAsset", {{"assetId", s}, {"type", "prop"}}},
      {"assets.selectAsset", {{"assetId", s}}},
      {"assets.deleteCharacter", {{"id", c}}},
      {"assets.createFolder", {{"name", "x"}}},
      {"assets.setCurrentFolder", json::object()},
      {"assets.loadAssets", {{"storyId", 7}}},
  };
  for (const auto& [method, params] : invalid)
    EXPECT_EQ(call(method, params)["error"]["code"], rpc::kInvalidParams) << method << params.dump();
  // "../x" is a well-formed string, so it passes the param check. The store then refuses it, and
  // that refusal answers the system error instead of invalid params.
  EXPECT_EQ(call("assets.loadAssets", {{"storyId", "../x"}})["error"]["code"], rpc::kSystemError);
}

}  // namespace
}  // namespace tavrin

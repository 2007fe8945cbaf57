#include "core/assets/asset_store.h"

#include <gtest/gtest.h>

#include "core/tasks/task_manager.h"
#include "core/base/atomic_file.h"
#include "core/base/event_bus.h"
#include "core/base/manual_scheduler.h"
#include "core/project/project_folders.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.value("name", ""));
  return out;
}

// Every action's patch, applied to the mirror, must give the new snapshot: the UI mirrors the
// store from these patches alone.
class AssetStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::followPatches(store, mirror, [this](const StorePatch&) { ++patches; });
    events.onNotice([this](const Notice& n) { notices.push_back(n); });
    for (const char* p : {"a", "b"}) folders.ensureProjectFolders(p);
  }

  fs::path assetsFile(const std::string& projectId) {
    return folders.projectFolder(projectId) / "data" / "assets.json";
  }

  void writeAssets(const std::string& projectId, const std::string& text) {
    fs::create_directories(assetsFile(projectId).parent_path());
    writeFileAtomic(assetsFile(projectId), text);
  }

  // Opens the project and lets the read be answered: the file is read on the writer thread and
  // the lists follow on the loop.
  void load(const std::string& projectId) {
    store.loadAssets(projectId);
    settle();
  }
  void settle() {
    store.flushProjectWrites();
    loop.runPending();
  }

  // The project's assets.json once every queued write is done; nothing when there is none.
  std::optional<json> saved(const std::string& projectId) {
    store.flushProjectWrites();
    if (!fs::exists(assetsFile(projectId))) return std::nullopt;
    return json::parse(readFile(assetsFile(projectId)));
  }

  test::TempDir docs;
  ProjectFolders folders{docs.path()};
  ManualScheduler loop;
  TaskManager manager;
  EventBus events;
  std::vector<Notice> notices;
  AssetStore store{loop, manager, &folders, &events};
  json mirror;
  int patches = 0;
};

TEST_F(AssetStoreTest, StartsEmpty) {
  EXPECT_EQ(store.snapshot(), json::parse(R"({"characters": [], "scenes": [], "folders": [],
    "currentAssetId": null, "currentAssetType": null, "currentFolderId": null, "tasks": []})"));
}

TEST_F(AssetStoreTest, DeletingAFolderTakesItsSubtreeAndLeavesTheRootAlone) {
  load("a");
  const std::string top = store.createFolder("人物", "a");
  const std::string mid = store.createFolder("主角", "a", top);
  const std::string deep = store.createFolder("童年", "a", mid);
  const std::string other = store.createFolder("场景", "a");
  store.addCharacter({{"name", "根角色"}, {"folderId", nullptr}});
  store.addCharacter({{"name", "顶层"}, {"folderId", top}});
  const std::string child = store.addCharacter({{"name", "深处"}, {"folderId", deep}});
  store.addScene({{"name", "根场景"}});
  store.addScene({{"name", "中层场景"}, {"folderId", mid}});
  store.addScene({{"name", "别处"}, {"folderId", other}});
  store.setCurrentFolder(mid);
  store.selectAsset(child, "character");

  store.deleteFolder(top);
  EXPECT_EQ(names(store.folders()), std::vector<std::string>{"场景"});
  EXPECT_EQ(names(store.characters()), std::vector<std::string>{"根角色"});
  EXPECT_EQ(names(store.scenes()), (std::vector<std::string>{"根场景", "别处"}));
  EXPECT_FALSE(store.currentFolderId()) << "the open folder was deleted: back to the root";
  EXPECT_FALSE(store.currentAssetId());
  EXPECT_EQ(*saved("a"), json({{"characters", store.characters()}, {"scenes", store.scenes()},
                               {"folders", store.folders()}}));

  // Deleting a folder that is not open keeps the panel where it is.
  const std::string kept = store.createFolder("保留", "a");
  store.setCurrentFolder(kept);
  store.deleteFolder(other);
  EXPECT_EQ(store.currentFolderId(), kept);
  EXPECT_EQ(names(store.scenes()), std::vector<std::string>{"根场景"});
}

TEST_F(AssetStoreTest, NewCharactersGoIntoTheOpenFolderUnlessTheyNameOne) {
  load("a");
  const std::string open = store.createFolder("打开的", "a");
  store.setCurrentFolder(open);
  const struct {
    json record;
    json folderId;
  } cases[] = {
      {{{"name", "无字段"}}, open},
      {{{"name", "根"}, {"folderId", nullptr}}, nullptr},
      {{{"name", "指定"}, {"folderId", "f9"}}, "f9"},
  };
  for (const auto& c : cases) {
    const std::string id = store.addCharacter(c.record);
    const json& added = store.characters().back();
    EXPECT_EQ(added["id"], id);
    EXPECT_EQ(added["folderId"], c.folderId) << c.record.dump();
  }
  // Scenes get no folder by default; records keep members the store does not know, but not
  // the id they came with.
  const std::string scene = store.addScene({{"id", "mine"}, {"name", "街道"}, {"timeOfDay", "night"}, {"x", 1}});
  EXPECT_NE(scene, "mine");
  EXPECT_FALSE(store.scenes().back().contains("folderId"));
  EXPECT_EQ(store.scenes().back()["x"], 1);

  store.updateScene(scene, {{"timeOfDay", "dawn"}, {"id", "stolen"}});
  EXPECT_EQ(store.scenes().back()["timeOfDay"], "dawn");
  EXPECT_EQ(store.scenes().back()["id"], scene);
}

TEST_F(AssetStoreTest, SelectionClearsWhenTheSelectedAssetIsDeleted) {
  load("a");
  const std::string c = store.addCharacter({{"name", "甲"}});
  const std::string s = store.addScene({{"name", "乙"}});
  store.selectAsset(s, "scene");
  store.deleteCharacter(c);
  EXPECT_EQ(store.currentAssetId(), s);
  store.deleteAssets(json::array({{{"id", s}, {"type", "scene"}}, {{"id", "nope"}, {"type", "character"}}}));
  EXPECT_FALSE(store.currentAssetId());
  EXPECT_FALSE(store.currentAssetType());
  EXPECT_TRUE(store.scenes().empty());
}

TEST_F(AssetStoreTest, SelectingAnAssetClearsTheOtherSelectionsButClearingDoesNot) {
  int cleared = 0;
  store.onAssetSelected([&] { ++cleared; });
  load("a");
  const std::string c = store.addCharacter({{"name", "甲"}});
  store.selectAsset(c, "character");
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(store.currentAssetId(), c);
  store.selectAsset(std::nullopt, std::nullopt);
  EXPECT_EQ(cleared, 1) << "clearing the asset leaves a clip or shot selection alone";
}

TEST_F(AssetStoreTest, LoadingAProjectWithoutAFileGivesAnEmptyLibrary) {
  load("a");
  const std::string folder = store.createFolder("f", "a");
  store.setCurrentFolder(folder);
  store.selectAsset(store.addCharacter({{"name", "甲"}}), "character");

  load("");  // nothing to load
  EXPECT_EQ(store.characters().size(), 1u);

  load("b");
  EXPECT_TRUE(store.characters().empty());
  EXPECT_TRUE(store.scenes().empty());
  EXPECT_TRUE(store.folders().empty());
  EXPECT_FALSE(store.currentAssetId());
  EXPECT_FALSE(store.currentFolderId()) << "a folder of project a is not open in project b";
  EXPECT_FALSE(saved("b")) << "loading writes nothing";
  EXPECT_TRUE(notices.empty());

  load("a");
  EXPECT_EQ(names(store.characters()), std::vector<std::string>{"甲"});
}

// Fault 1: writes of one file are queued on one writer, so they never overlap and the last
// state wins; a project opened again sees its last change even if the write was still queued.
TEST_F(AssetStoreTest, TheLastChangeIsWhatTheFileHolds) {
  load("a");
  const std::string id = store.addCharacter({{"name", "v0"}});
  for (int i = 1; i <= 300; ++i) store.updateCharacter(id, {{"name", "v" + std::to_string(i)}});
  store.loadAssets("b");
  store.loadAssets("a");
  settle();
  EXPECT_EQ(names(store.characters()), std::vector<std::string>{"v300"});
  EXPECT_EQ((*saved("a"))["characters"][0]["name"], "v300");
  for (const auto& entry : fs::directory_iterator(assetsFile("a").parent_path()))
    EXPECT_EQ(entry.path().filename(), "assets.json") << "no temporary file is left behind";
}

// Fault 2: each change goes to the project it belongs to, never to the one open at write time.
TEST_F(AssetStoreTest, ChangesArrivingDuringAProjectSwitchLandInTheirOwnProject) {
  load("a");
  const std::string folderA = store.createFolder("A 的文件夹", "a");
  store.setCurrentFolder(folderA);
  const std::string keep = store.addCharacter({{"storyId", "a"}, {"name", "A 角色"}});
  const std::string gone = store.addCharacter({{"storyId", "a"}, {"name", "A 将删除"}});
  const std::string scene = store.addScene({{"storyId", "a"}, {"name", "A 场景"}});

  // Project b opens; calls made for project a are still on their way.
  load("b");
  store.setCurrentFolder(store.createFolder("B 的文件夹", "b"));
  const int patchesBefore = patches;
  store.addCharacter({{"storyId", "a"}, {"name", "A 迟到"}});
  store.updateCharacter(keep, {{"description", "改过"}});
  store.deleteCharacter(gone);
  store.updateScene(scene, {{"timeOfDay", "dusk"}});
  store.createFolder("A 迟到文件夹", "a");
  store.addCharacter({{"storyId", "b"}, {"name", "B 角色"}});
  EXPECT_EQ(patches, patchesBefore + 1) << "only b's own change shows";

  const json a = *saved("a");
  EXPECT_EQ(names(a["characters"]), (std::vector<std::string>{"A 角色", "A 迟到"}));
  EXPECT_EQ(a.at("characters").at(0).at("description"), "改过");
  EXPECT_EQ(a.at("characters").at(1).at("folderId"), json(nullptr)) << "the open folder is b's, not a's";
  EXPECT_EQ(a.at("scenes").at(0).at("timeOfDay"), "dusk");
  EXPECT_EQ(names(a["folders"]), (std::vector<std::string>{"A 的文件夹", "A 迟到文件夹"}));
  EXPECT_EQ(names((*saved("b"))["characters"]), std::vector<std::string>{"B 角色"});
  ASSERT_TRUE(store.currentFolderId());
  EXPECT_EQ(saved("b")->at("characters").at(0).at("folderId"), *store.currentFolderId());

  // Two projects edited in turn keep apart; going home (no reload) still writes to b.
  store.updateCharacter(store.characters()[0]["id"], {{"name", "B 改名"}});
  EXPECT_EQ(names((*saved("b"))["characters"]), std::vector<std::string>{"B 改名"});
  EXPECT_EQ(saved("a"), a);

  load("a");
  EXPECT_EQ(names(store.characters()), (std::vector<std::string>{"A 角色", "A 迟到"}));
}

// Fault 3: a library that cannot be read is never overwritten with empty lists.
TEST_F(AssetStoreTest, ADamagedFileIsLeftAsItIsAndReportedOnce) {
  for (const char* damaged : {R"({"characters": [{"id": "c1", "na)", "[]", R"({"characters": 5})",
                              R"({"scenes": [1]})", "null"}) {
    SCOPED_TRACE(damaged);
    notices.clear();
    writeAssets("a", damaged);
    load("a");
    EXPECT_TRUE(store.characters().empty());
    const std::string folder = store.createFolder("新", "a");
    store.addCharacter({{"name", "新角色"}, {"folderId", folder}});
    store.deleteFolder(folder);
    load("a");
    store.addScene({{"name", "新场景"}});
    // Changes for it that arrive while another project is open are not written either.
    load("b");
    store.addCharacter({{"storyId", "a"}, {"name", "迟到"}});
    store.flushProjectWrites();
    EXPECT_EQ(readFile(assetsFile("a")), damaged);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "素材库读取失败");
    EXPECT_EQ(notices[0].variant, "destructive");
  }
  // An empty file holds nothing: it is an empty library that may be written.
  writeAssets("a", "");
  notices.clear();
  load("a");
  store.addScene({{"name", "写入"}});
  EXPECT_EQ(names((*saved("a"))["scenes"]), std::vector<std::string>{"写入"});
  EXPECT_TRUE(notices.empty());
}

TEST_F(AssetStoreTest, RecordsComeBackFromTheFileWithEveryMember) {
  writeAssets("a", R"({"characters": [{"id": "c1", "storyId": "a", "name": "林",
    "images": {"front": "x", "side": "", "back": ""}, "voiceTone": "low"}], "folders": null})");
  load("a");
  EXPECT_EQ(store.characters()[0]["voiceTone"], "low");
  EXPECT_TRUE(store.folders().empty());
  store.updateCharacter("c1", {{"images", {{"front", "y"}}}});
  const json file = *saved("a");
  EXPECT_EQ(file["characters"][0]["images"], json({{"front", "y"}})) << "a shallow merge";
  EXPECT_EQ(file["characters"][0]["voiceTone"], "low");
  EXPECT_EQ(file["scenes"], json::array());
}

// A change for a project whose open is on its way (a job's result) lands in the file after the
// read was queued: the open shows it all the same, and the next write keeps it.
TEST_F(AssetStoreTest, AChangeForTheProjectBeingOpenedIsShownWhenItOpens) {
  load("a");
  store.loadAssets("b");
  const std::string id = store.addCharacter({{"name", "林月"}, {"storyId", "b"}});
  EXPECT_TRUE(store.characters().empty());  // still project a
  settle();
  ASSERT_EQ(names(store.characters()), std::vector<std::string>{"林月"});
  store.updateCharacter(id, {{"description", "剑客"}});
  EXPECT_EQ((*saved("b"))["characters"][0]["name"], "林月");
  EXPECT_EQ(mirror, store.snapshot());
}

}  // namespace
}  // namespace tavrin

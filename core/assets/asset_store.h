#pragma once
// The asset store ("asset-storage"): the open project's characters, scenes and folders, the
// selection of the detail editor, the folder open in the asset panel, and the list of long
// jobs (tasks). Only `tasks` and `currentFolderId` go to the store file; the asset lists live
// in the project's assets.json, written after every change.
//
// Each change is written to the project it belongs to: the project the lists were loaded for
// (not whatever project is open when the write happens), or, for a record that names another
// project or was loaded from one, that project's own file. A change that arrives while another
// project is being opened therefore never lands in the newly opened project.
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/assets/asset_library_file.h"
#include "core/assets/asset_lists.h"
#include "core/base/scheduler.h"
#include "core/persistence/store.h"
#include "core/tasks/task_list.h"

namespace tavrin {

class EventBus;
class ProjectFolders;
class TaskManager;

class AssetStore : public Store, public TaskList {
 public:
  static constexpr const char* kPersistName = "asset-storage";
  static constexpr const char* kStoreFile = "assets";
  // Completed tasks leave the list this long after the list last changed.
  static constexpr std::chrono::milliseconds kCompletedTaskLifetime{5000};

  // `folders` may be null (tests of the rules alone): then no project file is read or written.
  // `events` (may be null) carries the notice about an assets.json that cannot be read.
  AssetStore(Scheduler& loop, TaskManager& taskManager, const ProjectFolders* folders,
             EventBus* events = nullptr);
  ~AssetStore() override;  // its queued writes hold their own copies and still land

  json snapshot() const override;
  // { tasks, currentFolderId }, whatever fields are asked for.
  json persistedState(const std::vector<std::string>& fields) const override;
  // Takes `tasks` (a list of records) and `currentFolderId` (text or null); throws on another
  // shape. Tasks keep their status: a job that was running when the program ended stays
  // "processing".
  void applyRestored(const json& state) override;

  // The loop timers run on, and the registry of running jobs (for TaskJob).
  Scheduler& loop() const override { return loop_; }
  TaskManager& taskManager() const override { return taskManager_; }

  // Reads the project's assets.json into the lists and clears the selection (and the open
  // folder, unless it is one of this project's); nothing for an empty id. The file is read off
  // the loop after the writes asked for before, and the lists follow on the loop; when several
  // opens overlap, only the newest is shown. A missing file gives empty lists. A file that
  // cannot be read or is not a library also shows empty lists but stays as it is on disk:
  // changes are then not written to it, and the user is told once. Throws Error for an id that
  // cannot name a project folder.
  void loadAssets(const std::string& projectId);

  // Appends with a new id. Without any `folderId` member the character goes into the open
  // folder; an explicit null keeps it at the root.
  std::string addCharacter(json record);
  void updateCharacter(const std::string& id, const json& changes);
  void deleteCharacter(const std::string& id);
  // Appends with a new id; no folder defaulting.
  std::string addScene(json record);
  void updateScene(const std::string& id, const json& changes);
  void deleteScene(const std::string& id);
  // A list of {id, type} with type "character" or "scene"; other entries are ignored.
  void deleteAssets(const json& items);
  // Selecting an asset (not clearing) also calls the hook set with onAssetSelected, which
  // clears the other selections that would take the detail area from the asset editor.
  void selectAsset(const std::optional<std::string>& id, const std::optional<std::string>& type);
  void onAssetSelected(std::function<void()> hook) { onAssetSelected_ = std::move(hook); }
  std::string createFolder(const std::string& name, const std::string& projectId,
                           const std::optional<std::string>& parentId = std::nullopt);
  // Removes the folder, every folder below it and every asset inside them; assets at the root
  // stay. When the open folder goes, the panel returns to the root.
  void deleteFolder(const std::string& id);
  void setCurrentFolder(const std::optional<std::string>& id);

  const json& characters() const { return lists_.characters; }
  const json& scenes() const { return lists_.scenes; }
  // A project's "characters" or "scenes", also of a project that is not shown (from its
  // assets.json; empty when that cannot be read). Jobs of a project match against these.
  json projectList(const std::string& projectId, const std::string& listName);
  const json& folders() const { return lists_.folders; }
  const std::optional<std::string>& currentAssetId() const { return currentAssetId_; }
  const std::optional<std::string>& currentAssetType() const { return currentAssetType_; }
  const std::optional<std::string>& currentFolderId() const { return currentFolderId_; }

  // Puts the task in front of the list (a record without an id gets one); returns its id.
  std::string addTask(json task) override;
  // Shallow merge; nothing when no task has the id.
  void updateTask(const std::string& id, const json& changes) override;
  // Cancels the task's job (if it still runs), then removes the task.
  void removeTask(const std::string& id);
  // Cancels the task's job, then marks it "error" with "User Cancelled" unless it has ended: a
  // job that finished just before keeps its result and its own end.
  void cancelTask(const std::string& id) override;
  std::optional<std::string> activeTask(const std::string& assetId, TaskKind kind) const override;
  // Keeps only "processing" and "pending" tasks.
  void clearCompletedTasks();
  const json& tasks() const { return tasks_; }

  // Waits until every assets.json write asked for so far is done (tests, shutdown).
  void flushProjectWrites();

 private:
  using Edit = std::function<void(AssetLists&, json& ops)>;
  // True when changes for the project belong to the shown lists (nothing: the shown ones).
  bool isShown(const std::optional<std::string>& projectId) const;
  // The project whose file holds the record, when that is not the shown lists' project.
  std::optional<std::string> otherProjectOf(const std::string& listName, const std::string& id) const;
  // The project a new record goes to: its `storyId` when it names one, else the shown one.
  std::optional<std::string> projectOfRecord(const json& record) const;
  // Applies an edit to another project's assets.json (read, changed, written back).
  void editOtherProject(const std::string& projectId, const Edit& edit);
  // Publishes an edit of the shown lists and writes them when the lists changed.
  void commitShown(json ops, bool listsChanged);
  void writeShownLists();
  // The operations that replace the shown lists with these.
  static json listsShown(const AssetLists& lists);
  // Shows a project's lists; `ops` replace the lists (made off the loop).
  void showLoaded(const std::string& projectId, AssetLibraryFile::Contents contents, json ops);
  void clearSelection(json& ops);
  void rememberOwner(const std::string& id, const std::optional<std::string>& projectId);
  std::string addAsset(const std::string& listName, json record, bool defaultFolder);
  void updateAsset(const std::string& listName, const std::string& id, const json& changes);
  void deleteAsset(const std::string& listName, const std::string& id);

  int taskIndex(const std::string& id) const;
  // Publishes task operations and restarts the removal of completed tasks.
  void publishTasks(json ops);
  void scheduleCompletedRemoval();
  void removeCompleted(const std::vector<std::string>& ids);

  Scheduler& loop_;
  TaskManager& taskManager_;
  const ProjectFolders* projectFolders_;
  EventBus* events_;
  std::unique_ptr<AssetLibraryFile> file_;

  AssetLists lists_;
  std::optional<std::string> currentAssetId_;
  std::optional<std::string> currentAssetType_;
  std::optional<std::string> currentFolderId_;
  json tasks_ = json::array();

  std::optional<std::string> loadedProjectId_;
  bool loadedFileWritable_ = true;
  // The open whose read is on its way, and the number of the newest open.
  std::optional<std::string> loadingProjectId_;
  uint64_t loadGeneration_ = 0;
  // Reads answered after the store went find it expired.
  std::shared_ptr<void> life_;
  // Record id → project, for every record loaded or added this session.
  std::map<std::string, std::string> owners_;

  std::function<void()> onAssetSelected_;

  std::optional<Scheduler::TimerId> removalTimer_;
  bool removingCompleted_ = false;
};

}  // namespace tavrin

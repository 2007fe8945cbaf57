/*
 * Keeps one project's asset lists, the selection, the open folder and the task list in memory, and
 * publishes every change as patch operations. List changes are also routed to the right project's
 * assets.json. A load reads off the loop, then showLoaded applies the result on the loop, guarded
 * by a generation counter and a weak lifetime token. Each edit first asks isShown or
 * otherProjectOf where its target lives. If the target is in the shown lists, the edit changes
 * lists_ and commitShown publishes and writes them. Otherwise editOtherProject reads, edits and
 * rewrites that project's file without publishing, using owners_ to find the project of each
 * record seen this session. Completed tasks are removed by a timer that restarts on every task
 * change.
 */
#include "core/assets/asset_store.h"

#include <fmt/format.h>

#include <filesystem>

#include "core/assets/asset_library_file.h"
#include "core/tasks/task_manager.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/project/project_folders.h"

namespace tavrin {

namespace {


std::function<bool(const json&)> withId(const std::string& id) {
  return [id](const json& record) { return textMember(record, "id") == id; };
}

// Maps an item type to its list name; null makes deleteAssets skip the item.
const char* listOfType(const std::string& type) {
  if (type == "character") return "characters";
  if (type == "scene") return "scenes";
  return nullptr;
}

void requireObject(const json& value, const char* what) {
  if (!value.is_object()) throw Error(std::string(what) + " must be an object");
}

// "pending" is never made by our jobs but counts as not ended wherever a status is read.
bool taskRunning(const json& task) {
  const std::string status = textMember(task, "status");
  return status == "processing" || status == "pending";
}

}  // namespace

AssetStore::AssetStore(Scheduler& loop, TaskManager& taskManager, const ProjectFolders* folders,
                       EventBus* events)
    : Store(kPersistName),
      loop_(loop),
      taskManager_(taskManager),
      projectFolders_(folders),
      events_(events),
      file_(folders ? std::make_unique<AssetLibraryFile>(*folders) : nullptr),
      life_(std::make_shared<char>(0)) {}

AssetStore::~AssetStore() {
  // A pending removal timer captures this, so it must not fire after destruction.
  if (removalTimer_) loop_.cancel(*removalTimer_);
}

json AssetStore::snapshot() const {
  return {{"characters", lists_.characters},
          {"scenes", lists_.scenes},
          {"folders", lists_.folders},
          {"currentAssetId", textOrNull(currentAssetId_)},
          {"currentAssetType", textOrNull(currentAssetType_)},
          {"currentFolderId", textOrNull(currentFolderId_)},
          {"tasks", tasks_}};
}

json AssetStore::persistedState(const std::vector<std::string>&) const {
  // The field list is ignored, and the asset lists never go to the store file.
  return {{"tasks", tasks_}, {"currentFolderId", textOrNull(currentFolderId_)}};
}

void AssetStore::applyRestored(const json& state) {
  // Everything is checked before any member changes, so a malformed state throws and leaves the
  // store as it was.
  requireObject(state, "The stored state");
  json tasks = state.value("tasks", json::array());
  if (!tasks.is_array()) throw Error("tasks is not a list");
  for (const auto& t : tasks) requireObject(t, "A task");
  const json folder = state.value("currentFolderId", json(nullptr));
  if (!folder.is_null() && !folder.is_string()) throw Error("currentFolderId is not text");
  tasks_ = std::move(tasks);
  currentFolderId_ = folder.is_null() ? std::nullopt : std::optional<std::string>(folder.get<std::string>());
  // Restored completed tasks get their removal timer here, since no publish has happened for them
  // yet.
  scheduleCompletedRemoval();
}

// ---- loading and routing ----

void AssetStore::loadAssets(const std::string& projectId) {
  if (projectId.empty()) return;
  if (!isBareFileName(projectId)) throw Error("Invalid project id: " + projectId);
  // Each open takes a new number, and the posted result compares it with loadGeneration_. So if A
  // is opened, then B, only B is shown, even when A's read finishes last.
  const uint64_t generation = ++loadGeneration_;
  loadingProjectId_ = projectId;
  // Without project files, the lists become empty at once, inside this call.
  if (!file_) return showLoaded(projectId, {}, listsShown(AssetLists{}));
  // Read off the loop once the writes asked for before have landed; only the newest open is
  // shown. Until then the lists (and where their changes go) stay the previous project's.
  file_->readLater(projectId, [this, &loop = loop_, life = std::weak_ptr<void>(life_), generation,
                               projectId](AssetLibraryFile::Contents contents) {
    // The patch that shows the lists is made here too, so the loop only moves them in.
    auto shown = std::make_shared<json>(listsShown(contents.lists));
    auto read = std::make_shared<AssetLibraryFile::Contents>(std::move(contents));
    // Only the loop touches the store, and only while it lives (it goes on the loop too).
    loop.post([this, life, generation, projectId, read, shown] {
      // The weak lock is evaluated first, so this is dereferenced only while the store lives.
      if (life.lock() && generation == loadGeneration_) showLoaded(projectId, std::move(*read), std::move(*shown));
    });
  });
}

json AssetStore::listsShown(const AssetLists& lists) {
  return json::array({patchOp("replace", "/characters", lists.characters), patchOp("replace", "/scenes", lists.scenes),
                      patchOp("replace", "/folders", lists.folders)});
}

void AssetStore::showLoaded(const std::string& projectId, AssetLibraryFile::Contents contents, json ops) {
  loadingProjectId_.reset();
  const bool readable = contents.state != AssetLibraryFile::State::damaged;
  // True when the same damaged project is loaded again. For example, reloading P after its file
  // was found damaged gives loadedProjectId_ == P and loadedFileWritable_ false, so the error and
  // the notice are not repeated.
  const bool alreadyTold = loadedProjectId_ == projectId && !loadedFileWritable_;
  loadedProjectId_ = projectId;
  loadedFileWritable_ = readable;
  if (!readable && !alreadyTold) {
    log::error(fmt::format(
        "[AssetStore] assets.json of project {} cannot be read ({}); it is left as it is and changes are not "
        "written to it",
        projectId, contents.problem));
    if (events_)
      events_->notice("素材库读取失败",
                      "项目的 assets.json 无法读取，已保留原文件；本次对素材库的修改不会写入该文件。",
                      "destructive");
  }
  lists_ = std::move(contents.lists);
  // Every loaded id is tied to this project, so after switching to another project an edit of one
  // of these ids goes back to this project's file.
  for (const char* list : {"characters", "scenes", "folders"})
    for (const auto& record : lists_.list(list)) rememberOwner(textMember(record, "id"), projectId);

  // ops already holds the three list replacements. The selection clears are appended after them,
  // and all are published in one batch.
  clearSelection(ops);
  // A folder of another project cannot be open in this one: new characters would vanish in it.
  if (currentFolderId_ && !lists_.contains("folders", *currentFolderId_)) {
    currentFolderId_.reset();
    ops.push_back(patchOp("replace", "/currentFolderId", nullptr));
  }
  publish(std::move(ops));
}

bool AssetStore::isShown(const std::optional<std::string>& projectId) const {
  // Without project files there is nowhere else a change could go.
  return !file_ || !projectId || !loadedProjectId_ || *projectId == *loadedProjectId_;
}

json AssetStore::projectList(const std::string& projectId, const std::string& listName) {
  // For the shown project, the live lists are returned, which may hold changes not yet on disk.
  if (isShown(projectId)) return lists_.list(listName);
  try {
    // This waits for the queued writes and reads that project's file. A damaged file yields empty
    // lists, and anything thrown is logged and gives an empty list.
    return file_->read(projectId).lists.list(listName);
  } catch (const std::exception& e) {
    log::warn(fmt::format("[AssetStore] cannot read the assets of project {}: {}", projectId, e.what()));
    return json::array();
  }
}

std::optional<std::string> AssetStore::otherProjectOf(const std::string& listName, const std::string& id) const {
  // A record found in the shown lists is always edited there, whatever owners_ says.
  if (lists_.contains(listName, id)) return std::nullopt;
  auto it = owners_.find(id);
  // An unknown id, or one owned by the shown project, is handled on the shown lists, where the
  // edit finds nothing if the id is absent.
  if (it == owners_.end() || isShown(it->second)) return std::nullopt;
  return it->second;
}

std::optional<std::string> AssetStore::projectOfRecord(const json& record) const {
  const std::string storyId = textMember(record, "storyId");
  // A record that names a storyId goes to that project, even when another project is shown.
  if (!storyId.empty()) return storyId;
  return loadedProjectId_;
}

void AssetStore::rememberOwner(const std::string& id, const std::optional<std::string>& projectId) {
  if (!id.empty() && projectId) owners_[id] = *projectId;
}

void AssetStore::editOtherProject(const std::string& projectId, const Edit& edit) {
  std::error_code ec;
  // This is reached only when file_ exists, because isShown is true without it, so projectFolders_
  // is set. A change for a project without a folder is dropped.
  if (!std::filesystem::is_directory(projectFolders_->projectFolder(projectId), ec)) {
    log::warn(fmt::format("[AssetStore] project {} does not exist; its asset change is dropped", projectId));
    return;
  }
  auto contents = file_->read(projectId);
  // A damaged file is never overwritten, so the edit is not applied at all.
  if (contents.state == AssetLibraryFile::State::damaged) {
    log::error(fmt::format("[AssetStore] a change for project {} is not written: its assets.json cannot be read ({})",
                           projectId, contents.problem));
    return;
  }
  json ops = json::array();
  edit(contents.lists, ops);
  // An edit that matched nothing, such as deleting an id missing from that file, writes nothing.
  if (ops.empty()) return;
  file_->writeLater(projectId, contents.lists);
  // A read of that project may be on its way to the lists: it was queued before this change.
  if (loadingProjectId_ == projectId) loadAssets(projectId);
}

void AssetStore::commitShown(json ops, bool listsChanged) {
  if (ops.empty()) return;
  publish(std::move(ops));
  // Selection-only changes pass false, so assets.json is not rewritten for them.
  if (listsChanged) writeShownLists();
}

void AssetStore::writeShownLists() {
  // Always the project these lists were loaded for, and never over a file that could not be read.
  if (file_ && loadedProjectId_ && loadedFileWritable_) file_->writeLater(*loadedProjectId_, lists_);
}

void AssetStore::clearSelection(json& ops) {
  // Ops are added only for members that were set, so clearing an empty selection publishes
  // nothing.
  if (currentAssetId_) ops.push_back(patchOp("replace", "/currentAssetId", nullptr));
  if (currentAssetType_) ops.push_back(patchOp("replace", "/currentAssetType", nullptr));
  currentAssetId_.reset();
  currentAssetType_.reset();
}

void AssetStore::flushProjectWrites() {
  if (file_) file_->flush();
}

// ---- characters and scenes ----

std::string AssetStore::addAsset(const std::string& listName, json record, bool defaultFolder) {
  requireObject(record, "An asset record");
  const std::optional<std::string> project = projectOfRecord(record);
  const bool shown = isShown(project);
  const std::string id = newUuid();
  record["id"] = id;
  // contains checks whether the member is present, so an explicit null folderId stays null.
  if (defaultFolder && !record.contains("folderId")) {
    // The open folder is one of the shown project's folders.
    const bool folderFits = shown || (currentFolderId_ && owners_.count(*currentFolderId_) &&
                                      owners_.at(*currentFolderId_) == *project);
    // For another project, the open folder is used only when owners_ ties it to that same project.
    // Otherwise the record lands at the root with a null folderId.
    record["folderId"] = folderFits ? textOrNull(currentFolderId_) : json(nullptr);
  }
  if (shown) {
    json ops = json::array();
    lists_.append(listName, std::move(record), ops);
    commitShown(std::move(ops), true);
  } else {
    editOtherProject(*project, [&](AssetLists& l, json& ops) { l.append(listName, record, ops); });
  }
  // The owner is remembered on both paths, so a later update or delete of this id is routed to the
  // same project.
  rememberOwner(id, project);
  return id;
}

void AssetStore::updateAsset(const std::string& listName, const std::string& id, const json& changes) {
  requireObject(changes, "changes");
  // An id owned by a project that is not shown is edited in that project's file. The shown lists
  // stay as they are and nothing is published.
  if (auto other = otherProjectOf(listName, id))
    return editOtherProject(*other, [&](AssetLists& l, json& ops) { l.merge(listName, id, changes, ops); });
  json ops = json::array();
  lists_.merge(listName, id, changes, ops);
  // merge leaves ops empty when the id is missing or nothing changed, and commitShown then neither
  // publishes nor writes.
  commitShown(std::move(ops), true);
}

void AssetStore::deleteAsset(const std::string& listName, const std::string& id) {
  if (auto other = otherProjectOf(listName, id))
    return editOtherProject(*other, [&](AssetLists& l, json& ops) { l.removeIf(listName, withId(id), ops); });
  json ops = json::array();
  lists_.removeIf(listName, withId(id), ops);
  // changed is taken before the selection ops are added, so clearing the selection alone does not
  // rewrite the file.
  const bool changed = !ops.empty();
  // The selection is compared by id only, whatever its type.
  if (currentAssetId_ == id) clearSelection(ops);
  commitShown(std::move(ops), changed);
}

std::string AssetStore::addCharacter(json record) { return addAsset("characters", std::move(record), true); }

void AssetStore::updateCharacter(const std::string& id, const json& changes) {
  updateAsset("characters", id, changes);
}

void AssetStore::deleteCharacter(const std::string& id) { deleteAsset("characters", id); }

std::string AssetStore::addScene(json record) { return addAsset("scenes", std::move(record), false); }

void AssetStore::updateScene(const std::string& id, const json& changes) { updateAsset("scenes", id, changes); }

void AssetStore::deleteScene(const std::string& id) { deleteAsset("scenes", id); }

void AssetStore::deleteAssets(const json& items) {
  if (!items.is_array()) throw Error("The assets to delete must be a list");
  // list name → ids, for the shown lists and for each other project.
  using Picked = std::map<std::string, std::set<std::string>>;
  Picked shown;
  std::map<std::string, Picked> others;
  std::set<std::string> listed;
  for (const auto& item : items) {
    // Malformed items are skipped one by one instead of stopping the whole batch.
    if (!item.is_object()) continue;
    const char* list = listOfType(textMember(item, "type"));
    const std::string id = textMember(item, "id");
    if (!list || id.empty()) continue;
    listed.insert(id);
    // Items are grouped per project, so each other project's file is read and written once.
    if (auto other = otherProjectOf(list, id)) others[*other][list].insert(id);
    else shown[list].insert(id);
  }
  // The returned edit holds picked by reference. Each edit is called at once, inside this method,
  // while picked still exists.
  auto removeAll = [](const Picked& picked) {
    return [&picked](AssetLists& l, json& ops) {
      for (const auto& [list, ids] : picked)
        l.removeIf(list, [&ids](const json& r) { return ids.count(textMember(r, "id")) > 0; }, ops);
    };
  };
  json ops = json::array();
  removeAll(shown)(lists_, ops);
  const bool changed = !ops.empty();
  // listed also holds ids routed to other projects, so a selected asset named in the items is
  // cleared wherever it lives.
  if (currentAssetId_ && listed.count(*currentAssetId_)) clearSelection(ops);
  commitShown(std::move(ops), changed);
  for (const auto& [project, picked] : others) editOtherProject(project, removeAll(picked));
}

void AssetStore::selectAsset(const std::optional<std::string>& id, const std::optional<std::string>& type) {
  // The hook runs before this store's own ops are published.
  if (id && onAssetSelected_) onAssetSelected_();
  json ops = json::array();
  if (currentAssetId_ != id) ops.push_back(patchOp("replace", "/currentAssetId", textOrNull(id)));
  if (currentAssetType_ != type) ops.push_back(patchOp("replace", "/currentAssetType", textOrNull(type)));
  currentAssetId_ = id;
  currentAssetType_ = type;
  commitShown(std::move(ops), false);
}

// ---- folders ----

std::string AssetStore::createFolder(const std::string& name, const std::string& projectId,
                                     const std::optional<std::string>& parentId) {
  const std::string id = newUuid();
  json folder = {{"id", id}, {"storyId", projectId}, {"name", name}, {"parentId", textOrNull(parentId)}};
  // An empty projectId means the project of the shown lists.
  const std::optional<std::string> project = projectId.empty() ? loadedProjectId_ : projectId;
  if (isShown(project)) {
    json ops = json::array();
    lists_.append("folders", std::move(folder), ops);
    commitShown(std::move(ops), true);
  } else {
    editOtherProject(*project, [&](AssetLists& l, json& ops) { l.append("folders", folder, ops); });
  }
  rememberOwner(id, project);
  return id;
}

void AssetStore::deleteFolder(const std::string& id) {
  // For another project, the subtree is computed inside the edit, from that project's own folders.
  if (auto other = otherProjectOf("folders", id))
    return editOtherProject(*other, [&](AssetLists& l, json& ops) { l.removeFolders(l.folderSubtree(id), ops); });
  // The subtree holds id itself even when it is unknown, so the open folder is still reset when it
  // is that id.
  const std::set<std::string> collected = lists_.folderSubtree(id);
  json ops = json::array();
  const std::set<std::string> removedAssets = lists_.removeFolders(collected, ops);
  const bool changed = !ops.empty();
  if (currentFolderId_ && collected.count(*currentFolderId_)) {
    currentFolderId_.reset();
    ops.push_back(patchOp("replace", "/currentFolderId", nullptr));
  }
  // The detail editor must not keep showing an asset that is gone.
  if (currentAssetId_ && removedAssets.count(*currentAssetId_)) clearSelection(ops);
  commitShown(std::move(ops), changed);
}

void AssetStore::setCurrentFolder(const std::optional<std::string>& id) {
  if (currentFolderId_ == id) return;
  currentFolderId_ = id;
  // The open folder lives only in the store state, so nothing is written to assets.json here.
  publish(json::array({patchOp("replace", "/currentFolderId", textOrNull(id))}));
}

// ---- tasks ----

int AssetStore::taskIndex(const std::string& id) const {
  for (size_t i = 0; i < tasks_.size(); ++i)
    if (textMember(tasks_[i], "id") == id) return static_cast<int>(i);
  return -1;
}

std::string AssetStore::addTask(json task) {
  requireObject(task, "A task");
  if (textMember(task, "id").empty()) task["id"] = newUuid();
  std::string id = task["id"];
  // The newest task goes first, so the op inserts at index 0.
  json ops = json::array({patchOp("add", "/tasks/0", task)});
  tasks_.insert(tasks_.begin(), std::move(task));
  publishTasks(std::move(ops));
  return id;
}

void AssetStore::updateTask(const std::string& id, const json& changes) {
  requireObject(changes, "changes");
  const int i = taskIndex(id);
  if (i < 0) return;
  json& task = tasks_[static_cast<size_t>(i)];
  json ops = json::array();
  for (const auto& [key, value] : changes.items()) {
    if (key == "id") continue;
    auto it = task.find(key);
    if (it != task.end() && *it == value) continue;
    // As in AssetLists::merge, "add" covers both new and existing members.
    ops.push_back(patchOp("add", fmt::format("/tasks/{}/{}", i, pointerSegment(key)), value));
    task[key] = value;
  }
  if (!ops.empty()) publishTasks(std::move(ops));
}

void AssetStore::removeTask(const std::string& id) {
  const int i = taskIndex(id);
  // An ended task has no job left to stop.
  if (i < 0 || taskRunning(tasks_[static_cast<size_t>(i)])) taskManager_.cancel(id);
  if (i < 0) return;
  tasks_.erase(static_cast<size_t>(i));
  publishTasks(json::array({patchOp("remove", fmt::format("/tasks/{}", i))}));
}

void AssetStore::cancelTask(const std::string& id) {
  taskManager_.cancel(id);
  const int i = taskIndex(id);
  if (i < 0 || !taskRunning(tasks_[static_cast<size_t>(i)])) return;
  // This goes through updateTask, so the change is published and the removal timer restarts.
  updateTask(id, {{"status", "error"}, {"error", "User Cancelled"}});
}

std::optional<std::string> AssetStore::activeTask(const std::string& assetId, TaskKind kind) const {
  // The list is newest first.
  for (const auto& t : tasks_)
    if (taskRunning(t) && textMember(t, "assetId") == assetId && textMember(t, "kind") == taskKindName(kind))
      return textMember(t, "id");
  return std::nullopt;
}

void AssetStore::clearCompletedTasks() {
  json ops = json::array();
  // Going from the back keeps each remove op's index valid when the ops are applied in order.
  for (size_t i = tasks_.size(); i-- > 0;) {
    if (taskRunning(tasks_[i])) continue;
    tasks_.erase(i);
    ops.push_back(patchOp("remove", fmt::format("/tasks/{}", i)));
  }
  if (!ops.empty()) publishTasks(std::move(ops));
}

void AssetStore::publishTasks(json ops) {
  publish(std::move(ops));
  // During removeCompleted, the timer is rescheduled once at the end, not once per removed task.
  if (!removingCompleted_) scheduleCompletedRemoval();
}

void AssetStore::scheduleCompletedRemoval() {
  // Every change of the list starts the wait again for every completed task.
  if (removalTimer_) loop_.cancel(*removalTimer_);
  removalTimer_.reset();
  std::vector<std::string> completed;
  for (const auto& t : tasks_)
    if (textMember(t, "status") == "completed") completed.push_back(textMember(t, "id"));
  if (completed.empty()) return;
  // The ids are fixed now. For example, tasks A and B, completed at this point, are removed 5000
  // ms later unless another task change reschedules first.
  removalTimer_ = loop_.postAfter(kCompletedTaskLifetime, [this, completed] {
    // The timer is reset before the removal, so neither the destructor nor the next reschedule
    // cancels a timer that has already fired.
    removalTimer_.reset();
    removeCompleted(completed);
  });
}

void AssetStore::removeCompleted(const std::vector<std::string>& ids) {
  // Tasks that became due together go together; the list is looked at again afterwards.
  removingCompleted_ = true;
  // Each removeTask publishes its own op; the flag only holds back the reschedule that would
  // follow each one.
  for (const auto& id : ids) removeTask(id);
  removingCompleted_ = false;
  scheduleCompletedRemoval();
}

}  // namespace tavrin

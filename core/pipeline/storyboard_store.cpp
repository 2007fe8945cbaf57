/*
 * Keeps each chapter's storyboard shots and suggestions, publishes every change as patch
 * operations against snapshot(), and writes each project's lists to its storyboard file. An edit
 * finds the list and shot, collects ops, renumbers sequences where order changed, publishes, and
 * then persists the chapter's project either at once or through the coalescing writer. Reading and
 * writing the file are handed to ProjectFolders to run later. Loaded lists are applied on the loop
 * only while the store lives, and writes merge with the file on disk so chapters the store does
 * not hold survive. The project cover follows the image of shot 1 of the project's first chapter.
 */
#include "core/pipeline/storyboard_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/event_bus.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/pipeline/potential_asset.h"
#include "core/pipeline/shot.h"
#include "core/project/project_folders.h"

namespace tavrin {

namespace {

// Pointer path to one chapter's list; the chapter id goes through pointerSegment so it forms a
// single segment of the path.
std::string listPath(const char* mapName, const std::string& chapterId) {
  return fmt::format("/{}/{}", mapName, pointerSegment(chapterId));
}

// For example, chapter "c1" at index 2 gives "/shots/c1/2".
std::string shotPath(const std::string& chapterId, size_t index) {
  return fmt::format("{}/{}", listPath("shots", chapterId), index);
}

// One shared empty array, so lookups of unknown chapters can hand back a reference.
const json& emptyList() {
  static const json list = json::array();
  return list;
}

// The index of the shot with `shotId`, or the list's size. No copies: a drag searches a long
// chapter many times a second.
size_t shotIndex(const json& list, const std::string& shotId) {
  for (size_t i = 0; i < list.size(); ++i) {
    // Entries that are not objects, or whose id is not text, are skipped rather than thrown on.
    if (!list[i].is_object()) continue;
    auto id = list[i].find("id");
    if (id != list[i].end() && id->is_string() && id->get_ref<const std::string&>() == shotId) return i;
  }
  return list.size();
}

// A map of chapter id → list from a stored state; throws when it has another shape.
json chapterMap(const json& value, const char* name) {
  // Only the outer shape and each list's type are checked; the entries inside each list are not.
  if (!value.is_object()) throw std::runtime_error(std::string(name) + " is not an object");
  for (const auto& [chapterId, list] : value.items())
    if (!list.is_array()) throw std::runtime_error(fmt::format("{} of {} is not a list", name, chapterId));
  // Returns a copy, which applyRestored moves into the store only after every other field has been
  // checked.
  return value;
}


// The shot map and the suggestion map of a storyboard.json; an older file is the shot map
// alone. Either may be something else than an object when the file was edited by hand.
std::pair<json, json> storyboardFileMaps(const json& file) {
  // A file with either key is the current layout; anything else is taken whole as the shot map.
  // For example, {"c1": [...]} gives shots {"c1": [...]} and suggestions {}.
  const bool current = file.contains("shots") || file.contains("suggestions");
  return {current ? file.value("shots", json::object()) : file,
          current ? file.value("suggestions", json::object()) : json::object()};
}

// What a project's storyboard.json becomes: `held` (the store's lists of the project's chapters)
// and, for the chapters the store does not hold, the lists of the file on disk.
json mergedStoryboardFile(json held, const std::optional<json>& onDisk, const std::vector<std::string>& chapterIds) {
  // With no file on disk, the held lists are written as they are.
  if (!onDisk) return held;
  // A file that is not an object is never merged into; the write throws instead.
  if (!onDisk->is_object()) throw std::runtime_error("the file on disk is not a storyboard; it is left as it is");
  const auto [shots, suggestions] = storyboardFileMaps(*onDisk);
  // Shots and suggestions are merged the same way; a map from disk that is not an object adds
  // nothing.
  for (const auto& [name, lists] : {std::pair{"shots", &shots}, std::pair{"suggestions", &suggestions}}) {
    if (!lists->is_object()) continue;
    json& out = held[name];
    for (const auto& id : chapterIds) {
      // A held list always wins. A list from disk fills in only for a chapter of this project that
      // the store does not hold, and only when it is an array. Chapters on disk that are outside
      // chapterIds are not carried into the result.
      if (out.contains(id)) continue;
      if (auto it = lists->find(id); it != lists->end() && it->is_array()) out[id] = *it;
    }
  }
  return held;
}

}  // namespace

// The coalescing writer is handed writeProjectFile as the write to run for a project id.
StoryboardStore::StoryboardStore(Scheduler& loop, JobPool& jobs, EventBus& events, const ProjectFolders* folders,
                                 StoryboardContext context, std::chrono::milliseconds offlinePause)
    : Store(kPersistName),
      loop_(loop),
      jobs_(jobs),
      events_(events),
      folders_(folders),
      context_(std::move(context)),
      offlinePause_(offlinePause),
      coalescedWrites_(loop, kCoalescedWrites, [this](const std::string& projectId) { writeProjectFile(projectId); }) {}

// Pending coalesced writes are flushed last, so changes held back are still handed to the writer
// before the store goes.
StoryboardStore::~StoryboardStore() {
  dropGeneration();
  flushWrites();
}

void StoryboardStore::flushWrites() { coalescedWrites_.flush(); }

// Published op paths address this object, for example /shots/<chapter>/<index>, /selectedShotId
// and /scriptStatus.
json StoryboardStore::snapshot() const {
  return {{"shots", shots_},
          {"suggestions", suggestions_},
          {"isGenerating", isGenerating_},
          {"generationProgress", generationProgress_},
          {"selectedShotId", textOrNull(selectedShotId_)},
          {"videoWorkflowId", videoWorkflowId_},
          {"scriptStatus", toJson(scriptStatus_)}};
}

// scriptStatus is rebuilt from other stores rather than restored, so it is left out of the saved
// state.
json StoryboardStore::persistedState(const std::vector<std::string>& fields) const {
  json state = Store::persistedState(fields);
  state.erase("scriptStatus");
  return state;
}

void StoryboardStore::applyRestored(const json& state) {
  // Every field is checked and converted before any member is assigned, so a throw leaves the
  // previous state whole.
  json shots = chapterMap(state.at("shots"), "shots");
  json suggestions = chapterMap(state.at("suggestions"), "suggestions");
  const json& selected = state.at("selectedShotId");
  if (!selected.is_null() && !selected.is_string()) throw std::runtime_error("selectedShotId is not text");
  std::string workflow = state.at("videoWorkflowId").get<std::string>();
  shots_ = std::move(shots);
  suggestions_ = std::move(suggestions);
  selectedShotId_ = selected.is_string() ? std::optional(selected.get<std::string>()) : std::nullopt;
  videoWorkflowId_ = std::move(workflow);
  // A program that ended mid-generation must not start blocked.
  isGenerating_ = false;
  generationProgress_ = 0;
}

const json& StoryboardStore::chapterShots(const std::string& chapterId) const {
  // Unknown chapters read as the shared empty list, never as a new entry.
  auto it = shots_.find(chapterId);
  return it != shots_.end() ? *it : emptyList();
}

const json& StoryboardStore::chapterSuggestions(const std::string& chapterId) const {
  auto it = suggestions_.find(chapterId);
  return it != suggestions_.end() ? *it : emptyList();
}

// Null when the chapter has no entry or the entry is not an array, so edits only ever touch real
// lists.
json* StoryboardStore::chapterList(json& map, const std::string& chapterId) {
  auto it = map.find(chapterId);
  return it != map.end() && it->is_array() ? &*it : nullptr;
}

void StoryboardStore::putChapterList(json& map, const char* mapName, const std::string& chapterId, json list,
                                     json& ops) {
  // Tells setMember whether the chapter's list is already there before it is replaced.
  const bool existed = map.contains(chapterId);
  setMember(ops, listPath(mapName, chapterId), list, existed);
  map[chapterId] = std::move(list);
}

// Sets each shot's sequence to its 1-based position, adding an op only where the value differs.
void StoryboardStore::renumber(const std::string& chapterId, json& ops) {
  json* list = chapterList(shots_, chapterId);
  if (!list) return;
  for (size_t i = 0; i < list->size(); ++i) {
    json& shot = (*list)[i];
    const json sequence = static_cast<int64_t>(i + 1);
    // For example, moving index 3 to 0 in a list of 5 changes the sequences at indices 0 to 3,
    // while index 4 already holds 5 and is skipped.
    if (shot.contains("sequence") && shot["sequence"] == sequence) continue;
    setMember(ops, memberPath(shotPath(chapterId, i), "sequence"), sequence, shot.contains("sequence"));
    shot["sequence"] = sequence;
  }
}

void StoryboardStore::setGenerationState(bool generating, int progress, json& ops) {
  // Each field gets an op only when its value actually changes.
  if (isGenerating_ != generating) {
    isGenerating_ = generating;
    ops.push_back(patchOp("replace", "/isGenerating", generating));
  }
  if (generationProgress_ != progress) {
    generationProgress_ = progress;
    ops.push_back(patchOp("replace", "/generationProgress", progress));
  }
}

// Keeps the generating flag as it is, so a progress step alone never flips it.
void StoryboardStore::setGenerationProgress(int progress) {
  json ops = json::array();
  setGenerationState(isGenerating_, progress, ops);
  if (!ops.empty()) publish(std::move(ops));
}

std::optional<std::string> StoryboardStore::projectOfChapter(const std::string& chapterId) const {
  // Without a resolver no chapter has a project, so nothing is persisted and no assets are added.
  return context_.projectOfChapter ? context_.projectOfChapter(chapterId) : std::nullopt;
}

// A chapter with no known project is not written. A coalesced write is merged with others for the
// same project; any other write happens now.
void StoryboardStore::persistChapter(const std::string& chapterId, FileWrite write) {
  const auto projectId = projectOfChapter(chapterId);
  if (!projectId) return;
  if (write == FileWrite::coalesced) coalescedWrites_.changed(*projectId);
  else persistProject(*projectId);
}

void StoryboardStore::persistProject(const std::string& projectId) {
  // This write carries whatever a coalesced one still held back.
  coalescedWrites_.written(projectId);
  // The file is built from the store's lists at the moment of the call.
  writeProjectFile(projectId);
}

void StoryboardStore::writeProjectFile(const std::string& projectId) const {
  // Without folders or a way to list the project's chapters, nothing is written.
  if (!folders_ || !context_.chapterIds) return;
  auto chapterIds = context_.chapterIds(projectId);
  if (!chapterIds) return;
  // Only this project's chapters are taken from the store, since the maps hold every project's
  // chapters together.
  json held = {{"shots", json::object()}, {"suggestions", json::object()}};
  for (const auto& id : *chapterIds) {
    if (auto it = shots_.find(id); it != shots_.end()) held["shots"][id] = *it;
    if (auto it = suggestions_.find(id); it != suggestions_.end()) held["suggestions"][id] = *it;
  }
  // Merged on the writer's thread, after the writes before it: the store may not hold every
  // chapter the file has (a project not opened since the storyboard store was reset).
  folders_->updateProjectDataFileLater(
      projectId, kProjectFile,
      [held = std::move(held), chapterIds = std::move(*chapterIds)](std::optional<json> onDisk) {
        // Runs when the writer reaches this write, so the merge sees the file as the earlier
        // writes left it.
        return mergedStoryboardFile(held, onDisk, chapterIds);
      });
}

void StoryboardStore::loadProjectShots(const std::string& projectId) {
  // A project whose chapter list cannot be found loads nothing and leaves the cover alone.
  const auto chapterIds = context_.chapterIds ? context_.chapterIds(projectId) : std::nullopt;
  if (!chapterIds) {
    log::warn(fmt::format("Story not found for loading shots: {}", projectId));
    return;
  }
  // With no folders there is no file to read; only the cover step runs.
  if (!folders_) return applyCoverAfterLoad(projectId);
  // The read must see every change made so far.
  flushWrites();
  // Flushing above hands pending coalesced writes to the writer ahead of this read.
  try {
    // Read off the loop after the writes asked for before; merged on the loop.
    folders_->readProjectDataFileLater(
        projectId, kProjectFile,
        [this, &loop = loop_, life = std::weak_ptr<int>(alive_), projectId](ProjectFolders::DataFile file) {
          loop.post([this, life, projectId, file = std::move(file)]() mutable {
            if (life.lock()) showLoaded(projectId, std::move(file));
          });
        });
  } catch (const std::exception& e) {
    // Only errors raised while asking for the read reach this handler; a damaged file is reported
    // later by showLoaded.
    log::warn(fmt::format("Failed to load {} for project {} (may not exist yet): {}", kProjectFile, projectId,
                          e.what()));
  }
}

void StoryboardStore::showLoaded(const std::string& projectId, ProjectFolders::DataFile file) {
  using State = ProjectFolders::DataFile::State;
  json ops = json::array();
  // A damaged file is logged and loads nothing, but the cover step still runs.
  if (file.state == State::damaged) {
    log::warn(fmt::format("Failed to load {} for project {} (may not exist yet): {}", kProjectFile, projectId,
                          file.problem));
  } else if (file.state == State::read && file.value.is_object()) {
    const auto [shots, suggestions] = storyboardFileMaps(file.value);
    for (const auto& [map, name, lists] :
         {std::tuple{&shots_, "shots", &shots}, std::tuple{&suggestions_, "suggestions", &suggestions}}) {
      if (!lists->is_object()) continue;
      // Every array in the file replaces the store's list for that chapter, with one op each;
      // entries that are not arrays are skipped. Unlike writing, loading does not filter by the
      // project's chapter ids.
      for (const auto& [chapterId, list] : lists->items())
        if (list.is_array()) putChapterList(*map, name, chapterId, list, ops);
    }
  } else if (file.state == State::read) {
    log::warn(fmt::format("{} of project {} is not an object; ignored", kProjectFile, projectId));
  }
  if (!ops.empty()) publish(std::move(ops));
  // Runs after the lists are in, so the cover can come from a shot that was just loaded.
  applyCoverAfterLoad(projectId);
}

void StoryboardStore::applyCoverAfterLoad(const std::string& projectId) {
  if (!context_.firstChapterId || !context_.coverUrl || !context_.setCoverUrl) return;
  const auto first = context_.firstChapterId(projectId);
  if (!first) return;
  const auto cover = context_.coverUrl(projectId);
  // A project that already has a non-empty cover keeps it on load.
  if (cover && !cover->empty()) return;
  for (const auto& shot : chapterShots(*first)) {
    // The search stops at the first object with sequence 1; if that shot has no image, no cover is
    // set and no later shot is tried.
    if (!shot.is_object() || shot.value("sequence", json()) != json(1)) continue;
    if (auto image = shotImage(shot)) context_.setCoverUrl(projectId, *image);
    return;
  }
}

void StoryboardStore::applyCoverAfterUpdate(const std::string& chapterId, const json& shot) {
  if (!context_.firstChapterId || !context_.coverUrl || !context_.setCoverUrl) return;
  // Only the shot numbered 1 can set the cover, and only when it is in the first chapter of its
  // project.
  if (shot.value("sequence", json()) != json(1)) return;
  // The cover of the chapter's own project, whichever project is open.
  const auto projectId = projectOfChapter(chapterId);
  if (!projectId || context_.firstChapterId(*projectId) != chapterId) return;
  const auto image = shotImage(shot);
  // Unlike on load, an existing cover is replaced whenever it differs from the shot's image; a
  // shot with no image leaves the cover alone.
  if (image && context_.coverUrl(*projectId) != image) context_.setCoverUrl(*projectId, *image);
}

void StoryboardStore::updateShot(const std::string& chapterId, const std::string& shotId, const json& changes,
                                 FileWrite write) {
  json* list = chapterList(shots_, chapterId);
  // An unknown chapter, changes that are not an object or an unknown shot id do nothing at all,
  // not even a write.
  if (!list || !changes.is_object()) return;
  const size_t index = shotIndex(*list, shotId);
  if (index == list->size()) return;
  json& shot = (*list)[index];
  json ops = json::array();
  for (const auto& [key, value] : changes.items()) {
    if (value.is_null()) {  // null removes the member ("follow the first frame again")
      if (!shot.contains(key)) continue;
      ops.push_back(patchOp("remove", memberPath(shotPath(chapterId, index), key)));
      shot.erase(key);
      continue;
    }
    // Each other key sets or overwrites one member; members not named in `changes` stay.
    setMember(ops, memberPath(shotPath(chapterId, index), key), value, shot.contains(key));
    shot[key] = value;
  }
  if (!ops.empty()) publish(std::move(ops));
  // The cover check and the write run even when no op was published.
  applyCoverAfterUpdate(chapterId, shot);
  persistChapter(chapterId, write);
}

void StoryboardStore::reorderShots(const std::string& chapterId, size_t from, size_t to) {
  json* list = chapterList(shots_, chapterId);
  if (!list || from >= list->size() || to >= list->size()) return;
  // Removing first and then inserting at `to` leaves the shot at final index `to`, the same order
  // the patch "move" op uses. For example, [a,b,c] moved from 0 to 2 gives [b,c,a].
  json moved = std::move((*list)[from]);
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(from));
  list->insert(list->begin() + static_cast<std::ptrdiff_t>(to), std::move(moved));
  json ops = json::array({{{"op", "move"}, {"from", shotPath(chapterId, from)}, {"path", shotPath(chapterId, to)}}});
  // Ops from renumbering use the indices after the move, so they must follow the move op.
  renumber(chapterId, ops);
  publish(std::move(ops));
  persistChapter(chapterId);
}

void StoryboardStore::deleteShot(const std::string& chapterId, const std::string& shotId) {
  json* list = chapterList(shots_, chapterId);
  if (!list) return;
  const size_t index = shotIndex(*list, shotId);
  if (index == list->size()) return;
  // The shots after the removed one move up by one index, and renumbering closes the gap in their
  // sequences.
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
  json ops = json::array({patchOp("remove", shotPath(chapterId, index))});
  renumber(chapterId, ops);
  // Deleting the selected shot clears the selection in the same publish.
  if (selectedShotId_ == shotId) {
    selectedShotId_.reset();
    ops.push_back(patchOp("replace", "/selectedShotId", nullptr));
  }
  publish(std::move(ops));
  persistChapter(chapterId);
}

std::string StoryboardStore::insertShot(const std::string& chapterId, size_t index, const json& fields) {
  json shot = insertedShot(chapterId, fields);
  // If the built shot has no id, the id handed back is empty.
  std::string id = shot.value("id", "");
  json ops = json::array();
  json* list = chapterList(shots_, chapterId);
  if (!list) {
    putChapterList(shots_, "shots", chapterId, json::array({std::move(shot)}), ops);
  } else {
    // An index past the end appends.
    index = std::min(index, list->size());
    ops.push_back(patchOp("add", shotPath(chapterId, index), shot));
    list->insert(list->begin() + static_cast<std::ptrdiff_t>(index), std::move(shot));
  }
  // The inserted shot and every shot after it get sequences that match their new positions.
  renumber(chapterId, ops);
  publish(std::move(ops));
  persistChapter(chapterId);
  return id;
}

std::string StoryboardStore::addShot(const std::string& chapterId, const json& fields) {
  // Fields that are not an object are ignored. id, chapterId and videoStatus are set here and
  // override the same names in `fields`, while characterIds only fills a gap.
  json shot = fields.is_object() ? fields : json::object();
  const std::string id = newUuid();
  shot["id"] = id;
  shot["chapterId"] = chapterId;
  shot["videoStatus"] = "pending";
  if (!shot.contains("characterIds")) shot["characterIds"] = json::array();
  json ops = json::array();
  if (json* list = chapterList(shots_, chapterId)) {
    // "-" at the end of the path appends to the array.
    ops.push_back(patchOp("add", listPath("shots", chapterId) + "/-", shot));
    list->push_back(std::move(shot));
  } else {
    putChapterList(shots_, "shots", chapterId, json::array({std::move(shot)}), ops);
  }
  // No renumbering: the sequence passed in `fields` is kept as given.
  publish(std::move(ops));
  persistChapter(chapterId);
  return id;
}

std::string StoryboardStore::addManualShot(const std::string& chapterId) {
  // The new shot is numbered one past the current count, for example 4 when the chapter has 3
  // shots, which matches the end position it is appended at.
  const auto count = static_cast<int64_t>(chapterShots(chapterId).size());
  return addShot(chapterId, {{"sequence", count + 1}, {"description", ""}, {"duration", 3}});
}

void StoryboardStore::selectShot(const std::optional<std::string>& shotId) {
  // Other selections are cleared on any non-null choice, even when the same shot is chosen again;
  // choosing none leaves them alone.
  if (shotId && context_.clearOtherSelections) context_.clearOtherSelections();
  if (selectedShotId_ == shotId) return;
  selectedShotId_ = shotId;
  publish(json::array({patchOp("replace", "/selectedShotId", textOrNull(shotId))}));
}

// Replaces the chapter's whole list and publishes it, with no renumbering and no file write.
void StoryboardStore::setShots(const std::string& chapterId, json shots) {
  json ops = json::array();
  putChapterList(shots_, "shots", chapterId, std::move(shots), ops);
  publish(std::move(ops));
}

void StoryboardStore::setSuggestions(const std::string& chapterId, json suggestions) {
  json ops = json::array();
  putChapterList(suggestions_, "suggestions", chapterId, std::move(suggestions), ops);
  publish(std::move(ops));
  persistChapter(chapterId);
}

// A missing list or an index out of range changes nothing.
void StoryboardStore::removeSuggestion(const std::string& chapterId, size_t index) {
  json* list = chapterList(suggestions_, chapterId);
  if (!list || index >= list->size()) return;
  list->erase(list->begin() + static_cast<std::ptrdiff_t>(index));
  publish(json::array({patchOp("remove", fmt::format("{}/{}", listPath("suggestions", chapterId), index))}));
  persistChapter(chapterId);
}

void StoryboardStore::setVideoWorkflowId(const std::string& workflowId) {
  if (videoWorkflowId_ == workflowId) return;
  videoWorkflowId_ = workflowId;
  publish(json::array({patchOp("replace", "/videoWorkflowId", workflowId)}));
}

void StoryboardStore::setScriptStatus(StoryboardScriptStatus status) {
  // Equal statuses publish nothing, so the status can be set on every refresh.
  if (scriptStatus_ == status) return;
  scriptStatus_ = std::move(status);
  publish(json::array({patchOp("replace", "/scriptStatus", toJson(scriptStatus_))}));
}

void StoryboardStore::addSuggestionAsset(const json& suggestion, const std::string& projectId) {
  json record = assetFromSuggestion(suggestion, projectId);
  // A character suggestion goes to addCharacter and any other to addScene; when that callback is
  // not set, nothing is added.
  const auto& add = isCharacterSuggestion(suggestion) ? context_.addCharacter : context_.addScene;
  if (add) add(std::move(record));
}

void StoryboardStore::addSuggestion(const std::string& chapterId, size_t index) {
  const json& list = chapterSuggestions(chapterId);
  const auto projectId = projectOfChapter(chapterId);
  // Needs a valid index, an object entry and a known project. The notice is raised whether or not
  // the matching add callback is set.
  if (index >= list.size() || !list[index].is_object() || !projectId) return;
  const json suggestion = list[index];
  addSuggestionAsset(suggestion, *projectId);
  const std::string name = suggestionName(suggestion);
  events_.notice("已添加到素材库", fmt::format("{} 已添加，请前往素材库生成图片。", name));
}

void StoryboardStore::addAllSuggestions(const std::string& chapterId) {
  const auto projectId = projectOfChapter(chapterId);
  if (!projectId) return;
  const json suggestions = chapterSuggestions(chapterId);
  // The project's characters and scenes are read once, before any add, so assets added during this
  // loop do not appear in them; the handled names below stop duplicates within the batch.
  const json characters = context_.characters ? context_.characters(*projectId) : json::array();
  const json scenes = context_.scenes ? context_.scenes(*projectId) : json::array();
  std::vector<json> handled;
  int added = 0;
  for (const auto& suggestion : suggestions) {
    if (!suggestion.is_object()) continue;
    const json name = suggestion.value("name", json());
    // Names are compared as JSON, so suggestions without a name all count as one null name, and
    // only the first of them is considered.
    if (std::find(handled.begin(), handled.end(), name) != handled.end()) continue;
    handled.push_back(name);
    // A name is marked handled before this check, so a name already in the library is not tried
    // again later in the batch.
    if (suggestionAlreadyAdded(suggestion, characters, scenes)) continue;
    addSuggestionAsset(suggestion, *projectId);
    ++added;
  }
  // The notice reports how many assets were added, or that there was nothing new.
  if (added > 0) events_.notice("批量添加成功", fmt::format("已添加 {} 个素材到素材库。", added));
  else events_.notice("无新素材", "所有素材均已存在。");
}

}  // namespace tavrin

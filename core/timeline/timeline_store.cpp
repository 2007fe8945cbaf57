/*
 * Keeps the timeline state in a Snapshot whose track list shares immutable Track and Clip objects,
 * plus past_ and future_ stacks of snapshots for undo and redo. An edit copies state_ as `before`
 * and swaps in new objects only for the tracks it touches. commitEdit then stacks `before`, clears
 * redo, publishes the patch since `before` and queues a timeline.json write. Playhead, zoom,
 * playback and selection changes publish without touching history. Project files are read off the
 * loop; the answer is applied on the loop only while the store is alive and the open is the
 * newest. Media lengths can be measured off the loop before a clip is added.
 */
#include "core/timeline/timeline_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/project/project_folders.h"
#include "core/timeline/drop_rule.h"
#include "core/timeline/insertion_rule.h"
#include "core/base/scheduler.h"
#include "core/timeline/resource_placement.h"
#include "core/timeline/timeline_patch.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {


bool isTextTrack(const Track& t) { return t.type == "text"; }

// A copy of the track to be given new clips: the old list is not copied just to be replaced.
std::shared_ptr<Track> withoutClips(const Track& t) {
  // The clip vector is left empty for the caller to fill, so the old track object stays intact for
  // the undo snapshot.
  return std::make_shared<Track>(Track{t.id, t.type, t.name, {}, t.extra});
}

// The clips of a track with one more placed: appended on text tracks (captions may overlap),
// by the insertion rule on the others.
std::vector<ClipPtr> placeClip(const Track& track, ClipPtr clip, double requestedStart) {
  // The insertion rule gets the requested start, which may be negative even though the clip's own
  // startTime was already clamped by the caller.
  if (!isTextTrack(track)) return withClipInserted(track.clips, std::move(clip), requestedStart);
  std::vector<ClipPtr> clips;
  clips.reserve(track.clips.size() + 1);
  clips.assign(track.clips.begin(), track.clips.end());
  clips.push_back(std::move(clip));
  return clips;
}

}  // namespace

TimelineStore::TimelineStore(const ProjectFolders* folders, Scheduler* loop, CurrentProject currentProject,
                             EventBus* events)
    : Store(kPersistName),
      folders_(loop ? folders : nullptr),
      loop_(loop),
      currentProject_(std::move(currentProject)),
      events_(events),
      life_(std::make_shared<char>(0)) {
  state_.tracks = defaultTracks();
}

TimelineStore::~TimelineStore() = default;

json TimelineStore::snapshot() const {
  // The mirror sends canUndo, canRedo and contentEnd rather than the history, matching the paths
  // publishSince patches.
  return {{"tracks", tracksToJson(state_.tracks)},
          {"currentTime", state_.currentTime},
          {"duration", duration_},
          {"zoomLevel", state_.zoomLevel},
          {"isPlaying", state_.isPlaying},
          {"selectedClipId", textOrNull(state_.selectedClipId)},
          {"selectedTrackId", textOrNull(state_.selectedTrackId)},
          {"canUndo", canUndo()},
          {"canRedo", canRedo()},
          {"contentEnd", state_.contentEnd}};
}

json TimelineStore::persistedState(const std::vector<std::string>& fields) const {
  return persistedStateMaker(fields)();
}

// The lambda captures the track list by value. It shares the immutable tracks, so it can run later
// on another thread while edits replace state_.tracks.
Store::StateMaker TimelineStore::persistedStateMaker(const std::vector<std::string>&) const {
  // The track list is immutable: the store file's text is made from it on the writer thread.
  return [tracks = state_.tracks, duration = duration_, currentTime = state_.currentTime,
          zoomLevel = state_.zoomLevel] {
    return json{{"tracks", tracksToJson(tracks)},
                {"duration", duration},
                {"currentTime", currentTime},
                {"zoomLevel", zoomLevel},
                {"selectedClipId", nullptr},
                {"isPlaying", false},
                {"past", json::array()},
                {"future", json::array()}};
  };
}

void TimelineStore::applyRestored(const json& state) {
  // Every field is read before state_ is touched, so a missing key or a wrong type throws and
  // leaves the store unchanged.
  TrackList tracks = tracksFromJson(state.at("tracks"));
  const double duration = state.at("duration").get<double>();
  const double currentTime = state.at("currentTime").get<double>();
  const double zoom = state.at("zoomLevel").get<double>();
  state_ = Snapshot{};
  state_.tracks = std::move(tracks);
  state_.contentEnd = contentEndOf(state_.tracks);
  // The same ranges the setters enforce: a playhead of at least 0 and a zoom within 1..100.
  state_.currentTime = std::max(0.0, currentTime);
  state_.zoomLevel = std::clamp(zoom, 1.0, 100.0);
  duration_ = duration;
  past_.clear();
  future_.clear();
}

const Track* TimelineStore::findTrack(const std::string& trackId) const {
  const int i = trackIndex(trackId);
  return i < 0 ? nullptr : state_.tracks[i].get();
}

const Clip* TimelineStore::findClip(const std::string& clipId) const {
  auto at = locateClip(clipId);
  return at ? state_.tracks[at->first]->clips[at->second].get() : nullptr;
}

int TimelineStore::trackIndex(const std::string& trackId) const {
  for (size_t i = 0; i < state_.tracks.size(); ++i)
    if (state_.tracks[i]->id == trackId) return static_cast<int>(i);
  return -1;
}

// Tracks are scanned in order, and the first clip with the id wins.
std::optional<std::pair<size_t, size_t>> TimelineStore::locateClip(const std::string& clipId) const {
  for (size_t t = 0; t < state_.tracks.size(); ++t) {
    const auto& clips = state_.tracks[t]->clips;
    for (size_t c = 0; c < clips.size(); ++c)
      if (clips[c]->id == clipId) return std::make_pair(t, c);
  }
  return std::nullopt;
}

void TimelineStore::publishSince(const Snapshot& before, bool couldUndo, bool couldRedo, json ops) {
  // When showLoaded has already set before.tracks to the new list, this adds no track ops.
  appendTracksPatch(before.tracks, state_.tracks, ops);
  if (before.currentTime != state_.currentTime) ops.push_back(patchOp("replace", "/currentTime", state_.currentTime));
  if (before.zoomLevel != state_.zoomLevel) ops.push_back(patchOp("replace", "/zoomLevel", state_.zoomLevel));
  if (before.isPlaying != state_.isPlaying) ops.push_back(patchOp("replace", "/isPlaying", state_.isPlaying));
  if (before.selectedClipId != state_.selectedClipId)
    ops.push_back(patchOp("replace", "/selectedClipId", textOrNull(state_.selectedClipId)));
  if (before.selectedTrackId != state_.selectedTrackId)
    ops.push_back(patchOp("replace", "/selectedTrackId", textOrNull(state_.selectedTrackId)));
  if (before.contentEnd != state_.contentEnd) ops.push_back(patchOp("replace", "/contentEnd", state_.contentEnd));
  // The flags are compared with the values the caller captured before it changed the history.
  if (couldUndo != canUndo()) ops.push_back(patchOp("replace", "/canUndo", canUndo()));
  if (couldRedo != canRedo()) ops.push_back(patchOp("replace", "/canRedo", canRedo()));
  if (!ops.empty()) publish(std::move(ops));
}

void TimelineStore::commitEdit(Snapshot before) {
  // The flags must be read before `before` is pushed, or canUndo would already be true.
  const bool couldUndo = canUndo(), couldRedo = canRedo();
  // contentEnd is recomputed from the edited tracks, so it rides in the same patch and undo step.
  state_.contentEnd = contentEndOf(state_.tracks);
  past_.push_back(std::move(before));
  // The oldest step is dropped once the history exceeds kMaxUndoSteps.
  if (past_.size() > kMaxUndoSteps) past_.erase(past_.begin());
  future_.clear();
  // past_.back() is the moved-in `before`, which is why it can be diffed after the move.
  publishSince(past_.back(), couldUndo, couldRedo);
  writeProjectTimeline();
}

void TimelineStore::writeProjectTimeline() {
  // Skipped with no folders, before any project has loaded, or when the loaded file could not be
  // read (it stays as it is on disk).
  if (!folders_ || !loadedProjectId_ || !loadedFileWritable_) return;
  // Only the project whose timeline this is, and only while it is open.
  if (currentProject_ && currentProject_() != loadedProjectId_) return;
  // Track lists are immutable: the list goes as it is, the text is made on the writer thread.
  folders_->writeProjectDataFileLater(*loadedProjectId_, "timeline.json",
                                      [tracks = state_.tracks] { return tracksToJson(tracks); });
}

void TimelineStore::flushProjectWrites() {
  if (folders_) folders_->flushWrites();
}

namespace {

// The tracks a timeline.json holds; nothing for a missing file or an empty list, nullopt for a
// file that cannot be used.
std::optional<TrackList> tracksOfFile(const std::string& projectId, ProjectFolders::DataFile file) {
  using State = ProjectFolders::DataFile::State;
  // A missing file yields an empty list, which showLoaded turns into the default tracks. A damaged
  // file is thrown and caught below like a parse failure, giving nullopt.
  if (file.state == State::missing) return TrackList{};
  try {
    if (file.state == State::damaged) throw Error(file.problem);
    return tracksFromJson(file.value);
  } catch (const std::exception& e) {
    log::warn(fmt::format("Failed to load timeline.json for project {} (may not exist yet): {}", projectId,
                          e.what()));
    return std::nullopt;
  }
}

}  // namespace

void TimelineStore::loadProjectTimeline(const std::string& projectId) {
  // The generation increments before any early return, so answers to every older open are
  // discarded.
  const uint64_t generation = ++loadGeneration_;
  // Without folders the defaults are shown at once, since an empty list means default tracks.
  if (!folders_) return showLoaded(projectId, TrackList{});
  try {
    // Read, turned into tracks and into the patch that shows them off the loop, after the
    // writes asked for before (reopening a project shows its last edit); only the newest open
    // is shown.
    folders_->readProjectDataFileLater(
        projectId, "timeline.json",
        [this, loop = loop_, life = std::weak_ptr<void>(life_), generation, projectId](ProjectFolders::DataFile file) {
          // Parsing and building the JSON happen on the reading thread. An unusable or empty
          // result gives null JSON, so showLoaded diffs against the defaults instead.
          auto tracks = std::make_shared<std::optional<TrackList>>(tracksOfFile(projectId, std::move(file)));
          auto shown = std::make_shared<json>(*tracks && !(*tracks)->empty() ? tracksToJson(**tracks) : json());
          loop->post([this, life, generation, projectId, tracks, shown] {
            // `this` is used only after life.lock() confirms the store still exists; a stale
            // generation is dropped.
            if (life.lock() && generation == loadGeneration_)
              showLoaded(projectId, std::move(*tracks), std::move(*shown));
          });
        });
  } catch (const std::exception& e) {
    log::error(fmt::format("[Timeline] cannot read the timeline of project {}: {}", projectId, e.what()));
    showLoaded(projectId, std::nullopt);
  }
}

void TimelineStore::showLoaded(const std::string& projectId, std::optional<TrackList> tracks, json tracksJson) {
  Snapshot before = state_;
  const bool couldUndo = canUndo(), couldRedo = canRedo();
  const bool readable = tracks.has_value();
  // A repeat open of the same unreadable project does not repeat the log and notice. Example:
  // opening broken project P twice leaves loadedProjectId_ == P and writable false, so the second
  // open stays silent.
  const bool alreadyTold = loadedProjectId_ == projectId && !loadedFileWritable_;
  loadedProjectId_ = projectId;
  loadedFileWritable_ = readable;
  if (!readable && !alreadyTold) {
    log::error(fmt::format(
        "[Timeline] timeline.json of project {} cannot be read; it is left as it is and edits are not written to it",
        projectId));
    if (events_)
      events_->notice("时间线读取失败",
                      "项目的 timeline.json 无法读取，已保留原文件；本次对时间线的修改不会写入该文件。",
                      "destructive");
  }
  // nullopt (unusable) and an empty list both fall back to the default tracks.
  state_.tracks = !tracks || tracks->empty() ? defaultTracks() : std::move(*tracks);
  state_.contentEnd = contentEndOf(state_.tracks);
  // Only the clip selection is cleared; the selected track id is kept.
  state_.selectedClipId.reset();
  past_.clear();
  future_.clear();
  json ops = json::array();
  // With loaded JSON, a single replace of /tracks is sent. Setting before.tracks to the new list
  // makes appendTracksPatch add nothing.
  if (!tracksJson.is_null()) {
    // A whole other timeline: one replacement made off the loop, not a diff of every clip.
    ops.push_back(patchOp("replace", "/tracks", std::move(tracksJson)));
    before.tracks = state_.tracks;
  }
  publishSince(before, couldUndo, couldRedo, std::move(ops));
}

void TimelineStore::undo() {
  if (past_.empty()) return;
  const bool couldUndo = canUndo(), couldRedo = canRedo();
  // The whole snapshot is restored, including the playhead, zoom, playing flag and selections from
  // the time of that edit; the replaced state becomes the next redo.
  Snapshot replaced = std::move(state_);
  state_ = std::move(past_.back());
  past_.pop_back();
  future_.push_back(std::move(replaced));
  publishSince(future_.back(), couldUndo, couldRedo);
  writeProjectTimeline();
}

void TimelineStore::redo() {
  if (future_.empty()) return;
  const bool couldUndo = canUndo(), couldRedo = canRedo();
  Snapshot replaced = std::move(state_);
  state_ = std::move(future_.back());
  future_.pop_back();
  past_.push_back(std::move(replaced));
  publishSince(past_.back(), couldUndo, couldRedo);
  writeProjectTimeline();
}

std::string TimelineStore::addTrack(const std::string& type) {
  // An unknown type throws before any state is copied or changed.
  if (!isTrackType(type)) throw Error("Unknown track type: " + type);
  Snapshot before = state_;
  auto track = std::make_shared<Track>();
  track->id = newUuid();
  track->type = type;
  track->name = newTrackName(state_.tracks, type);
  state_.tracks.push_back(track);
  commitEdit(std::move(before));
  return track->id;
}

void TimelineStore::removeTrack(const std::string& trackId) {
  const int i = trackIndex(trackId);
  if (i < 0) return;
  Snapshot before = state_;
  // The removed track is held so its clips can be checked for the selected clip.
  const TrackPtr removed = state_.tracks[i];
  state_.tracks.erase(state_.tracks.begin() + i);
  if (state_.selectedTrackId == trackId) state_.selectedTrackId.reset();
  if (state_.selectedClipId)
    for (const auto& c : removed->clips)
      if (c->id == *state_.selectedClipId) state_.selectedClipId.reset();
  commitEdit(std::move(before));
}

void TimelineStore::selectTrack(const std::optional<std::string>& trackId) {
  const Snapshot before = state_;
  state_.selectedTrackId = trackId;
  publishSince(before, canUndo(), canRedo());
}

void TimelineStore::selectClip(const std::optional<std::string>& clipId) {
  const Snapshot before = state_;
  state_.selectedClipId = clipId;
  publishSince(before, canUndo(), canRedo());
}

std::string TimelineStore::addClip(const std::string& trackId, Clip clip) {
  const int i = trackIndex(trackId);
  if (i < 0) return "";
  Snapshot before = state_;
  // The caller's id is replaced, and trackId is forced to the target track.
  clip.id = newUuid();
  clip.trackId = trackId;
  const double requestedStart = clip.startTime;
  // The stored start is clamped to 0 or more. Example: -2 is stored as 0 while placeClip still
  // receives -2.
  clip.startTime = std::max(0.0, requestedStart);
  const std::string id = clip.id;
  // The new track object gets a freshly built clip vector, so the snapshot in `before` still sees
  // the old track.
  auto track = withoutClips(*state_.tracks[i]);
  track->clips = placeClip(*state_.tracks[i], makeClip(std::move(clip)), requestedStart);
  state_.tracks[i] = std::move(track);
  commitEdit(std::move(before));
  return id;
}

void TimelineStore::updateClip(const std::string& trackId, const std::string& clipId, const json& changes) {
  const int i = trackIndex(trackId);
  if (i < 0) return;
  const auto& clips = state_.tracks[i]->clips;
  auto it = std::find_if(clips.begin(), clips.end(), [&](const ClipPtr& c) { return c->id == clipId; });
  if (it == clips.end()) return;
  // mergeClip may throw before anything changes. A merge equal to the current clip adds no history
  // step.
  Clip merged = mergeClip(**it, changes);
  if (merged == **it) return;
  const size_t k = static_cast<size_t>(it - clips.begin());
  Snapshot before = state_;
  // Copying the Track copies only its clip pointers; the one at k is replaced.
  auto track = std::make_shared<Track>(*state_.tracks[i]);
  track->clips[k] = makeClip(std::move(merged));
  state_.tracks[i] = std::move(track);
  commitEdit(std::move(before));
}

void TimelineStore::removeClip(const std::string& trackId, const std::string& clipId) {
  const int i = trackIndex(trackId);
  if (i < 0) return;
  const auto& clips = state_.tracks[i]->clips;
  auto it = std::find_if(clips.begin(), clips.end(), [&](const ClipPtr& c) { return c->id == clipId; });
  if (it == clips.end()) return;
  const size_t k = static_cast<size_t>(it - clips.begin());
  Snapshot before = state_;
  auto track = std::make_shared<Track>(*state_.tracks[i]);
  track->clips.erase(track->clips.begin() + static_cast<std::ptrdiff_t>(k));
  state_.tracks[i] = std::move(track);
  if (state_.selectedClipId == clipId) state_.selectedClipId.reset();
  commitEdit(std::move(before));
}

void TimelineStore::moveClip(const std::string& clipId, const std::string& targetTrackId, double newStartTime) {
  // The target index stays valid after the erase below, because removing a clip never shifts
  // tracks. When source and target are the same track, the placement reads the copy that already
  // lacks the clip.
  const auto at = locateClip(clipId);
  const int target = trackIndex(targetTrackId);
  if (!at || target < 0) return;
  Snapshot before = state_;
  auto source = std::make_shared<Track>(*state_.tracks[at->first]);
  // The clip is copied by value so its track and start can change without touching the shared
  // original.
  Clip moved = *source->clips[at->second];
  source->clips.erase(source->clips.begin() + static_cast<std::ptrdiff_t>(at->second));
  state_.tracks[at->first] = std::move(source);

  moved.trackId = targetTrackId;
  moved.startTime = std::max(0.0, newStartTime);
  auto track = withoutClips(*state_.tracks[target]);
  track->clips = placeClip(*state_.tracks[target], makeClip(std::move(moved)), newStartTime);
  state_.tracks[target] = std::move(track);
  commitEdit(std::move(before));
}

void TimelineStore::resizeClip(const std::string& clipId, double newDuration, std::optional<double> newStartTime) {
  const auto at = locateClip(clipId);
  if (!at) return;
  Snapshot before = state_;
  auto track = std::make_shared<Track>(*state_.tracks[at->first]);
  Clip clip = *track->clips[at->second];
  // Durations below 0.1 s are raised to 0.1; a given start is clamped to 0 or more.
  clip.duration = std::max(0.1, newDuration);
  if (newStartTime) clip.startTime = std::max(0.0, *newStartTime);
  track->clips[at->second] = makeClip(std::move(clip));
  state_.tracks[at->first] = std::move(track);
  commitEdit(std::move(before));
}

void TimelineStore::splitClip() {
  if (!state_.selectedClipId) return;
  const auto at = locateClip(*state_.selectedClipId);
  if (!at) return;
  const Clip& clip = *state_.tracks[at->first]->clips[at->second];
  const double t = state_.currentTime;
  // The playhead must lie more than 0.1 s inside both ends. Example: start 2 and duration 5 allow
  // t in (2.1, 6.9); t=4 gives parts of 2 s and 3 s, the second starting at 4.
  if (t <= clip.startTime + 0.1 || t >= clip.startTime + clip.duration - 0.1) return;

  Clip first = clip;
  first.duration = t - clip.startTime;
  Clip second = clip;
  second.id = newUuid();
  second.startTime = t;
  second.duration = clip.duration - (t - clip.startTime);
  second.name = clip.name + " (Part 2)";
  const std::string secondId = second.id;

  Snapshot before = state_;
  auto track = std::make_shared<Track>(*state_.tracks[at->first]);
  track->clips[at->second] = makeClip(std::move(first));
  // The second part is appended to the end of the track's clip list, not inserted after the first.
  track->clips.push_back(makeClip(std::move(second)));
  state_.tracks[at->first] = std::move(track);
  // The selection change is part of the same undo step as the split.
  state_.selectedClipId = secondId;
  commitEdit(std::move(before));
}

void TimelineStore::setCurrentTime(double seconds) {
  const Snapshot before = state_;
  state_.currentTime = std::max(0.0, seconds);
  // Only a playing timeline is stopped at contentEnd; a paused playhead may sit beyond it.
  if (state_.isPlaying && state_.currentTime >= state_.contentEnd) {
    state_.currentTime = state_.contentEnd;
    state_.isPlaying = false;
  }
  publishSince(before, canUndo(), canRedo());
}

void TimelineStore::togglePlayback() {
  const Snapshot before = state_;
  state_.isPlaying = !state_.isPlaying;
  // With no clips contentEnd is 0, so playback starts without moving the playhead.
  if (state_.isPlaying && state_.contentEnd > 0 && state_.currentTime >= state_.contentEnd) state_.currentTime = 0;
  publishSince(before, canUndo(), canRedo());
}

void TimelineStore::setZoomLevel(double pixelsPerSecond) {
  const Snapshot before = state_;
  state_.zoomLevel = std::clamp(pixelsPerSecond, 1.0, 100.0);
  publishSince(before, canUndo(), canRedo());
}

void TimelineStore::changeClipSpeed(const std::string& trackId, const std::string& clipId, double speed) {
  // Written as !(speed > 0) so that NaN is rejected too.
  if (!(speed > 0)) throw Error("Speed must be above 0");
  const Track* track = findTrack(trackId);
  if (!track) return;
  for (const auto& c : track->clips)
    if (c->id == clipId) return updateClip(trackId, clipId, speedChanges(*c, speed));
}

std::optional<std::string> TimelineStore::dropOnTrack(const std::string& trackId, const json& payload,
                                                      double startTime, std::optional<double> sourceSeconds) {
  const Track* track = findTrack(trackId);
  if (!track) return std::nullopt;
  auto clip = clipFromDrop(track->type, payload, startTime);
  if (!clip) return std::nullopt;
  // A measured length replaces the default only when it is positive and the clip kind takes its
  // source's length.
  if (sourceSeconds && *sourceSeconds > 0 && takesSourceLength(*clip)) clip->duration = *sourceSeconds;
  return addClip(trackId, std::move(*clip));
}

void TimelineStore::dropOnTrack(const std::string& trackId, const json& payload, double startTime,
                                std::function<void(std::optional<std::string>)> done) {
  const Track* track = findTrack(trackId);
  const auto clip = track ? clipFromDrop(track->type, payload, startTime) : std::nullopt;
  // Drops that make no clip, or make one that is not measured, finish at once through the
  // synchronous form.
  if (!clip || !takesSourceLength(*clip)) return done(dropOnTrack(trackId, payload, startTime));
  // The answer re-runs the whole drop, so the track is looked up again when the length arrives.
  measureThen(clip->src, [this, trackId, payload, startTime, done](std::optional<double> seconds) {
    done(dropOnTrack(trackId, payload, startTime, seconds));
  });
}

TimelineStore::ResourceAdded TimelineStore::addResource(const json& resource,
                                                        const std::optional<std::string>& trackId,
                                                        std::optional<double> sourceSeconds) {
  // The track falls back to the selected one, and the playhead is read at call time.
  return addResourceAt(resource, trackId ? trackId : state_.selectedTrackId, state_.currentTime, sourceSeconds);
}

void TimelineStore::addResource(const json& resource, const std::optional<std::string>& trackId,
                                std::function<void(ResourceAdded)> done) {
  const auto chosen = trackId ? trackId : state_.selectedTrackId;
  const double start = state_.currentTime;
  const std::string type = textMember(resource, "type");
  // Only audio and video resources are measured; others are added at once.
  if (type != "audio" && type != "video") return done(addResourceAt(resource, chosen, start, std::nullopt));
  measureThen(textMember(resource, "url"), [this, resource, chosen, start, done](std::optional<double> seconds) {
    done(addResourceAt(resource, chosen, start, seconds));
  });
}

void TimelineStore::measureThen(const std::string& src, std::function<void(std::optional<double>)> then) {
  // With no measurer, or a source that is not local, `then` runs at once with nothing. With no
  // off-loop runner or no loop, measuring happens synchronously on the calling thread.
  if (!lengths_.measure || !isLocalMediaSource(src)) return then(std::nullopt);
  if (!lengths_.offLoop || !loop_) return then(lengths_.measure(src));
  lengths_.offLoop([measure = lengths_.measure, src, loop = loop_, life = std::weak_ptr<void>(life_),
                    then = std::move(then)] {
    std::optional<double> seconds;
    // A measuring failure is logged and leaves the length empty, so the clip keeps its fixed
    // length.
    try {
      seconds = measure(src);
    } catch (const std::exception& e) {
      log::warn(fmt::format("[Timeline] cannot measure {}: {}", src, e.what()));
    }
    loop->post([life, then, seconds] {
      // The continuation is dropped if the store was destroyed while measuring.
      if (life.lock()) then(seconds);
    });
  });
}

TimelineStore::ResourceAdded TimelineStore::addResourceAt(const json& resource,
                                                          const std::optional<std::string>& chosenTrackId,
                                                          double startTime, std::optional<double> sourceSeconds) {
  const std::string type = textMember(resource, "type");
  const std::string name = textMember(resource, "name");
  const TrackChoice choice = chooseTrackForResource(state_.tracks, chosenTrackId, type);
  ResourceAdded out;
  switch (choice.kind) {
    // A chosen track that is gone gives an empty result and no notice.
    case TrackChoice::Kind::gone:
      return out;
    case TrackChoice::Kind::misfit:
      out.notice = Notice{"类型不匹配", fmt::format("无法将 {} 添加到 {} 轨道", type, trackTypeLabel(choice.track->type)),
                          "destructive"};
      break;
    case TrackChoice::Kind::noTrack:
      out.notice = Notice{"无法添加", fmt::format("未找到适合 {} 类型的轨道，请先选择一个轨道", type), "destructive"};
      break;
    case TrackChoice::Kind::track: {
      // The clip a drop of the resource at the playhead makes: the same clip by the same rule.
      const json payload = {{"type", type}, {"name", name}, {"url", textMember(resource, "url")}};
      out.trackId = choice.track->id;
      out.clipId = dropOnTrack(*out.trackId, payload, startTime, sourceSeconds);
      // A track that refuses the drop also returns empty, without any notice.
      if (!out.clipId) return {};
      out.notice = Notice{"添加成功", fmt::format("已添加 {} 到轨道", name)};
      break;
    }
  }
  // The notice is sent on the event bus as well as returned to the caller.
  if (events_) events_->notice(out.notice->title, out.notice->text, out.notice->variant);
  return out;
}

}  // namespace tavrin

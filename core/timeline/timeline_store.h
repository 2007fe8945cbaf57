#pragma once
// The timeline store ("timeline-storage"): the open project's tracks, the playhead, zoom,
// playing flag and selections, with undo and redo. Edits of tracks and clips are undoable and
// write the project's timeline.json afterwards; every action publishes the exact patch of what
// it changed.
//
// The mirror shows `canUndo` and `canRedo` in place of the history lists: the UI only asks
// whether they are empty, and whole snapshots would make every edit's patch as large as the
// timeline. It also shows `contentEnd`, the end of the last clip: playback stops there (the
// stored 60 s `duration` is kept for the store file and changes nothing).
//
// The undo history keeps the newest kMaxUndoSteps edits; older ones are dropped. Snapshots share
// every track and clip an edit did not touch, so a step costs the track list plus what the edit
// replaced (a few hundred bytes for most edits, one pointer per clip of the touched track for a
// split or move): 200 steps of a 2,000-clip timeline stay within a few megabytes, and a long
// session cannot grow the history without end.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/event_bus.h"
#include "core/persistence/store.h"
#include "core/timeline/track.h"

namespace tavrin {

class ProjectFolders;
class Scheduler;

class TimelineStore : public Store {
 public:
  static constexpr const char* kPersistName = "timeline-storage";
  static constexpr const char* kStoreFile = "timeline";
  static constexpr size_t kMaxUndoSteps = 200;

  // How the length of a placed sound or video is measured: `measure` (a local media URL or path
  // to its playable length in seconds, nothing when it cannot be measured or is not allowed) runs
  // in a job given to `offLoop`, never on the app loop.
  struct SourceLengths {
    std::function<void(std::function<void()>)> offLoop;
    std::function<std::optional<double>(const std::string& src)> measure;
  };

  // The open project's id, or nothing on the home page.
  using CurrentProject = std::function<std::optional<std::string>()>;

  // `folders` and `loop` may be null (tests of the rules alone): then no project file is read or
  // written. Project files are read off the loop and shown when `loop` runs the answer.
  // `events` (may be null) carries the notice about a timeline.json that cannot be read.
  TimelineStore(const ProjectFolders* folders, Scheduler* loop, CurrentProject currentProject,
                EventBus* events = nullptr);
  ~TimelineStore() override;  // its queued writes hold their own tracks and still land

  json snapshot() const override;
  // tracks, duration, currentTime, zoomLevel; selectedClipId null, isPlaying false and empty
  // past and future, whatever they are now.
  json persistedState(const std::vector<std::string>& fields) const override;
  StateMaker persistedStateMaker(const std::vector<std::string>& fields) const override;
  void applyRestored(const json& state) override;

  const TrackList& tracks() const { return state_.tracks; }
  const Track* findTrack(const std::string& trackId) const;
  const Clip* findClip(const std::string& clipId) const;
  double currentTime() const { return state_.currentTime; }
  double duration() const { return duration_; }
  // The end of the last clip, 0 without clips.
  double contentEnd() const { return state_.contentEnd; }
  double zoomLevel() const { return state_.zoomLevel; }
  bool isPlaying() const { return state_.isPlaying; }
  const std::optional<std::string>& selectedClipId() const { return state_.selectedClipId; }
  const std::optional<std::string>& selectedTrackId() const { return state_.selectedTrackId; }
  bool canUndo() const { return !past_.empty(); }
  // The project whose tracks are shown (and written), if any.
  const std::optional<std::string>& loadedProjectId() const { return loadedProjectId_; }
  bool canRedo() const { return !future_.empty(); }

  // Reads the project's timeline.json off the loop, after the writes asked for before, and
  // shows it on the loop (only the newest of overlapping opens): a non-empty list replaces the
  // tracks, a missing file or an empty list gives the default tracks. A file that cannot be read or parsed also shows
  // the defaults, but stays as it is on disk: edits are then not written to it, and the user
  // is told once. Empties the history and clears the selected clip.
  void loadProjectTimeline(const std::string& projectId);

  void undo();
  void redo();
  // Appends a track of the type ("video", "audio", "image" or "text"); returns its id.
  std::string addTrack(const std::string& type);
  void removeTrack(const std::string& trackId);
  void selectTrack(const std::optional<std::string>& trackId);
  void selectClip(const std::optional<std::string>& clipId);
  // Adds the clip with a new id (its id member is ignored); returns the id, or "" when the
  // track does not exist.
  std::string addClip(const std::string& trackId, Clip clip);
  // Shallow merge; throws json::exception, changing nothing, on a member of the wrong type.
  void updateClip(const std::string& trackId, const std::string& clipId, const json& changes);
  void removeClip(const std::string& trackId, const std::string& clipId);
  void moveClip(const std::string& clipId, const std::string& targetTrackId, double newStartTime);
  void resizeClip(const std::string& clipId, double newDuration, std::optional<double> newStartTime = std::nullopt);
  // Splits the selected clip at the playhead; the second part becomes the selection.
  void splitClip();
  // Stored as max(0, seconds). While playing, reaching the end of the last clip stops playback
  // with the playhead there.
  void setCurrentTime(double seconds);
  // Starting at or beyond the end of the last clip (with clips) starts again from 0.
  void togglePlayback();
  void setZoomLevel(double pixelsPerSecond);

  // Sets a clip's speed keeping its source time (one undoable edit). Throws Error when the
  // speed is not above 0.
  void changeClipSpeed(const std::string& trackId, const std::string& clipId, double speed);
  // A drag-and-drop payload dropped on a track lane at `startTime`; returns the new clip's id,
  // or nothing when the track does not take the payload. A sound or video clip is
  // `sourceSeconds` long when given (its source's measured length), else five seconds.
  std::optional<std::string> dropOnTrack(const std::string& trackId, const json& payload, double startTime,
                                         std::optional<double> sourceSeconds = std::nullopt);

  // "添加到轨道": a clip of a library resource ({type, name, url}) at the playhead, as a drop of
  // it there makes it (`sourceSeconds` as for dropOnTrack), on `trackId`, else the selected track, else the first
  // track of the resource's kind. The notice of what happened is shown and returned: "添加成功",
  // or the refusal ("类型不匹配", "无法添加"); a chosen track that is gone adds nothing silently.
  struct ResourceAdded {
    std::optional<std::string> trackId;  // nothing when no clip was added
    std::optional<std::string> clipId;
    std::optional<Notice> notice;
  };
  ResourceAdded addResource(const json& resource, const std::optional<std::string>& trackId = std::nullopt,
                            std::optional<double> sourceSeconds = std::nullopt);

  // Measures the sources of placed sounds and videos with `lengths` (without it, placed clips
  // keep the fixed length).
  void measureSourcesWith(SourceLengths lengths) { lengths_ = std::move(lengths); }
  // dropOnTrack and addResource as one user action each: a local sound or video source is
  // measured off the loop first, then the clip is added once, with that length (one undo step);
  // `done` is called on the loop with what the synchronous form returns. The resource's track
  // choice and the playhead are those of the moment of the ask.
  void dropOnTrack(const std::string& trackId, const json& payload, double startTime,
                   std::function<void(std::optional<std::string> clipId)> done);
  void addResource(const json& resource, const std::optional<std::string>& trackId,
                   std::function<void(ResourceAdded)> done);

  // Waits until every timeline.json write (and read) asked for so far is done (tests, shutdown).
  void flushProjectWrites();

 private:
  struct Snapshot {
    TrackList tracks;
    double currentTime = 0;
    double zoomLevel = 20;
    bool isPlaying = false;
    std::optional<std::string> selectedClipId;
    std::optional<std::string> selectedTrackId;
    double contentEnd = 0;  // follows `tracks`
  };

  int trackIndex(const std::string& trackId) const;
  // (track index, clip index) of a clip anywhere on the timeline.
  std::optional<std::pair<size_t, size_t>> locateClip(const std::string& clipId) const;
  // An undoable edit: `before` goes onto the undo list, the redo list empties, the change is
  // published and the tracks are written to the project.
  void commitEdit(Snapshot before);
  // Publishes what changed since `before` (nothing when nothing did).
  void publishSince(const Snapshot& before, bool couldUndo, bool couldRedo, json ops = json::array());
  void writeProjectTimeline();
  ResourceAdded addResourceAt(const json& resource, const std::optional<std::string>& chosenTrackId,
                              double startTime, std::optional<double> sourceSeconds);
  // Measures `src` off the loop (when it is a local file and a measure is set) and calls `then`
  // on the loop with its length; at once, with nothing, otherwise.
  void measureThen(const std::string& src, std::function<void(std::optional<double>)> then);
  // Shows a project's tracks (nullopt: its file cannot be used); `tracksJson`, when given, is
  // their JSON made off the loop.
  void showLoaded(const std::string& projectId, std::optional<TrackList> tracks, json tracksJson = nullptr);

  const ProjectFolders* folders_;
  Scheduler* loop_;
  CurrentProject currentProject_;
  EventBus* events_;
  // Reads answered after the store went find it expired; the newest open's number.
  std::shared_ptr<void> life_;
  uint64_t loadGeneration_ = 0;

  Snapshot state_;
  double duration_ = 60;
  std::vector<Snapshot> past_;
  std::vector<Snapshot> future_;  // the next redo is at the back
  // The project whose timeline is shown, and whether its file may be written.
  std::optional<std::string> loadedProjectId_;
  bool loadedFileWritable_ = true;
  SourceLengths lengths_;
};

}  // namespace tavrin

/*
 * Tests TimelineStore through its public actions and checks each one against a JSON mirror that is
 * built only from the patches the store emits, so the assertions also show that patches alone
 * reproduce the snapshot. The fixture gives the store a temporary documents folder,
 * ProjectFolders, an EventBus whose notices are collected, and a ManualScheduler loop. File reads
 * only run when flushWrites is called, and their answers only land when runPending runs, so tests
 * control exactly when a load takes effect. The cases cover track and clip edits, undo and redo,
 * playhead and zoom limits, saving to the open project's timeline.json, loading and overlapping
 * opens, drops and resource adds. A derived fixture covers source lengths measured off the loop
 * before a clip is placed.
 */
#include "core/timeline/timeline_store.h"

#include <gtest/gtest.h>

#include <map>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/manual_scheduler.h"
#include "core/project/project_folders.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Builds a video clip with a fixed local source and leaves id and trackId at their defaults,
// because the store assigns both when the clip is added.
Clip clip(double start, double duration, const std::string& name = "") {
  Clip c;
  c.name = name;
  c.startTime = start;
  c.duration = duration;
  c.type = "video";
  c.src = "http://asset.localhost/a.mp4";
  return c;
}

// Every action's patch, applied to the mirror, must give the new snapshot: the UI mirrors the
// store from these patches alone.
class TimelineStoreTest : public ::testing::Test {
 protected:
  // followPatches applies each StorePatch to mirror, and the lambda counts it and keeps its op
  // list. Tests compare patches before and after an action to prove that the action emitted
  // nothing.
  void SetUp() override {
    test::followPatches(store, mirror, [this](const StorePatch& p) {
      ++patches;
      lastOps = p.ops;
    });
    // Notices are kept in posting order, so a test can check that a failure is reported exactly
    // once, or not at all.
    events.onNotice([this](const Notice& n) { notices.push_back(n); });
  }

  // openProject is set before the load is asked for, because the store learns which project is
  // open only through the callback it was given at construction.
  void open(const std::string& projectId) {
    openProject = projectId;
    store.loadProjectTimeline(projectId);
    // The file is read on the writer thread; its answer waits for the loop.
    folders.flushWrites();
    // runPending then delivers the read's answer. Until both calls have run, the store keeps
    // showing its previous tracks, which the overlapping-open test relies on.
    loop.runPending();
  }

  fs::path timelineFile(const std::string& projectId) {
    return folders.projectFolder(projectId) / "data" / "timeline.json";
  }

  // Flushes the store's pending writes first so the file holds every edit made so far. It returns
  // nullopt when no file exists, so a test can tell "never saved" apart from "saved empty".
  std::optional<json> savedTracks(const std::string& projectId) {
    store.flushProjectWrites();
    if (!fs::exists(timelineFile(projectId))) return std::nullopt;
    return json::parse(readFile(timelineFile(projectId)));
  }

  // (name, start) of a track's clips in list order.
  std::vector<std::pair<std::string, double>> lane(const std::string& trackId) {
    std::vector<std::pair<std::string, double>> out;
    // Reads the live track, so the pairs come out in the store's list order, which is not always
    // start-time order.
    for (const auto& c : store.findTrack(trackId)->clips) out.emplace_back(c->name, c->startTime);
    return out;
  }

  test::TempDir docs;
  ProjectFolders folders{docs.path()};
  EventBus events;
  std::vector<Notice> notices;
  std::optional<std::string> openProject;
  ManualScheduler loop;
  // Gets the folders for file IO, the loop that read answers are posted to, a callback naming the
  // open project (nullopt: no project, nothing is written) and the bus for notices. It is declared
  // after every member it points to, so those members are constructed first.
  TimelineStore store{&folders, &loop, [this] { return openProject; }, &events};
  // Built from patches only; several tests end by comparing it with snapshot().
  json mirror;
  int patches = 0;
  json lastOps;
};

TEST_F(TimelineStoreTest, StartsWithTwoEmptyTracks) {
  const json s = store.snapshot();
  // The defaults are two tracks with the fixed ids t1 (video) and t2 (audio); many later cases
  // address these ids directly.
  EXPECT_EQ(s["tracks"], json::parse(R"([
    {"id": "t1", "type": "video", "name": "视频轨道 1", "clips": []},
    {"id": "t2", "type": "audio", "name": "音频轨道 1", "clips": []}])"));
  EXPECT_EQ(s["currentTime"], 0);
  EXPECT_EQ(s["duration"], 60);
  EXPECT_EQ(s["zoomLevel"], 20);
  EXPECT_EQ(s["isPlaying"], false);
  EXPECT_TRUE(s["selectedClipId"].is_null());
  EXPECT_TRUE(s["selectedTrackId"].is_null());
  EXPECT_EQ(s["canUndo"], false);
}

TEST_F(TimelineStoreTest, NewTracksAreNamedByTypeAndCount) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"text", "字幕轨道 1"}, {"text", "字幕轨道 2"}, {"video", "视频轨道 2"},
      {"image", "图片轨道 1"}, {"audio", "音频轨道 2"}};
  for (const auto& [type, name] : cases) {
    // Numbering counts per type, so the second text track gets 2, and the first added video track
    // also gets 2 because t1 already exists. Added tracks get 36-character ids, unlike the fixed
    // t1 and t2.
    const std::string id = store.addTrack(type);
    EXPECT_EQ(store.tracks().back()->id, id);
    EXPECT_EQ(store.tracks().back()->name, name);
    EXPECT_EQ(id.size(), 36u);
  }
  // An unknown track type throws Error instead of adding a track.
  EXPECT_THROW(store.addTrack("sticker"), Error);
}

TEST_F(TimelineStoreTest, CaptionsKeepInsertionOrderAndMayOverlap) {
  const std::string text = store.addTrack("text");
  store.addClip(text, clip(0, 5, "一"));
  store.addClip(text, clip(2, 5, "二"));
  store.addClip(text, clip(1, 1, "三"));
  // Text tracks are not sorted by start: the clip at 1s stays last, and the overlapping captions
  // are all kept.
  EXPECT_EQ(lane(text), (std::vector<std::pair<std::string, double>>{{"一", 0}, {"二", 2}, {"三", 1}}));
}

TEST_F(TimelineStoreTest, AddedClipsGetAnIdAndTheirTrack) {
  Clip c = clip(0, 5, "分镜 1");
  c.id = "ignored";
  c.shotId = "shot-1";
  const std::string id = store.addClip("t1", c);
  const Clip* added = store.findClip(id);
  ASSERT_NE(added, nullptr);
  EXPECT_NE(id, "ignored");
  EXPECT_EQ(added->trackId, "t1");
  EXPECT_EQ(added->shotId, "shot-1");
  // An unknown track id gives an empty id instead of throwing.
  EXPECT_EQ(store.addClip("no-such-track", c), "");
}

TEST_F(TimelineStoreTest, SplitNeedsTheSelectedClipAndAWindowInsideIt) {
  const std::string a = store.addClip("t1", clip(0, 10, "镜头"));
  store.addClip("t1", clip(10, 3, "后"));
  store.setCurrentTime(4);
  store.splitClip();  // nothing selected
  EXPECT_EQ(store.tracks()[0]->clips.size(), 2u);

  store.selectClip(a);
  // Clip a spans 0 to 10. Each of these playhead times is refused: 0.05 and 0.1 are too near its
  // start, 9.9 is 0.1 from its end, and 12 lies outside it. A point 0.1 from an edge is therefore
  // still refused.
  for (double t : {0.05, 0.1, 9.9, 12.0}) {
    store.setCurrentTime(t);
    store.splitClip();
    EXPECT_EQ(store.tracks()[0]->clips.size(), 2u) << t;
  }
  store.setCurrentTime(4);
  store.splitClip();
  // Splitting at 4 shortens a to 4 and keeps its id. The second part (start 4, duration 6, same
  // src) is appended after B rather than sorted in, and it becomes the selection.
  EXPECT_EQ(lane("t1"), (std::vector<std::pair<std::string, double>>{
                            {"镜头", 0}, {"后", 10}, {"镜头 (Part 2)", 4}}));
  const auto& clips = store.tracks()[0]->clips;
  EXPECT_EQ(clips[0]->id, a);
  EXPECT_DOUBLE_EQ(clips[0]->duration, 4);
  EXPECT_DOUBLE_EQ(clips[2]->duration, 6);
  EXPECT_EQ(clips[2]->src, clips[0]->src);
  EXPECT_EQ(store.selectedClipId(), clips[2]->id);
}

TEST_F(TimelineStoreTest, UndoAndRedoRestoreSelectionPlayheadAndZoom) {
  const std::string a = store.addClip("t1", clip(0, 10, "镜头"));
  store.selectClip(a);
  store.setCurrentTime(4);
  store.splitClip();
  const std::string second = *store.selectedClipId();
  store.setCurrentTime(7);
  store.setZoomLevel(50);

  // Undo restores the state saved with the split, including the selection, the playhead at 4 and
  // zoom 20. So the playhead and zoom changes made after an edit roll back with it, even though
  // they are not edits themselves.
  store.undo();
  ASSERT_EQ(store.tracks()[0]->clips.size(), 1u);
  EXPECT_DOUBLE_EQ(store.tracks()[0]->clips[0]->duration, 10);
  EXPECT_EQ(store.selectedClipId(), a);
  EXPECT_EQ(store.currentTime(), 4);
  EXPECT_EQ(store.zoomLevel(), 20);
  EXPECT_TRUE(store.canRedo());

  store.redo();
  EXPECT_EQ(store.tracks()[0]->clips.size(), 2u);
  EXPECT_EQ(store.selectedClipId(), second);
  EXPECT_EQ(store.currentTime(), 7);
  EXPECT_EQ(store.zoomLevel(), 50);

  // A new edit after an undo drops what could have been redone.
  store.undo();
  store.addTrack("text");
  EXPECT_FALSE(store.canRedo());
  // Only the addTrack and addClip steps remain, so two undos empty the track and the third is
  // already a no-op. The next undo then checks that an empty history emits no patch.
  store.undo();
  store.undo();
  store.undo();
  EXPECT_TRUE(store.tracks()[0]->clips.empty());
  const int before = patches;
  store.undo();  // empty history: nothing at all
  EXPECT_EQ(patches, before);
}

TEST_F(TimelineStoreTest, SpeedChangesKeepTheSourceTime) {
  const std::string id = store.addClip("t1", clip(0, 4));
  // Duration scales by old speed over new speed, so duration times speed (the source time) stays
  // 4. From 4 at speed 1: speed 2 gives 2, speed 1 gives 4, speed 0.5 gives 8 and speed 1.5 gives
  // 8/3.
  const std::vector<std::pair<double, double>> steps = {{2, 2}, {1, 4}, {0.5, 8}, {1.5, 8.0 / 3}};
  for (const auto& [speed, duration] : steps) {
    store.changeClipSpeed("t1", id, speed);
    EXPECT_DOUBLE_EQ(store.findClip(id)->duration, duration) << speed;
    EXPECT_EQ(store.findClip(id)->speed, speed);
  }
  // Speed 0 is rejected with Error.
  EXPECT_THROW(store.changeClipSpeed("t1", id, 0), Error);
}

TEST_F(TimelineStoreTest, MovingKeepsTheIdAndUsesTheRequestedStartForThePlace) {
  const std::string a = store.addClip("t1", clip(0, 4, "A"));
  const std::string b = store.addClip("t1", clip(4, 4, "B"));
  const std::string v2 = store.addTrack("video");
  store.addClip(v2, clip(1, 2, "X"));
  // Requested -1 goes before X (index by the requested start), then starts at 0 and pushes X.
  store.moveClip(b, v2, -1);
  EXPECT_EQ(lane("t1"), (std::vector<std::pair<std::string, double>>{{"A", 0}}));
  EXPECT_EQ(lane(v2), (std::vector<std::pair<std::string, double>>{{"B", 0}, {"X", 4}}));
  EXPECT_EQ(store.findClip(b)->trackId, v2);

  // Within its own track: dragged past its neighbour.
  store.moveClip(b, v2, 5.5);
  // The requested 5.5 lies inside X (4 to 6), so B sorts after X, and B is then pushed to 6, where
  // X ends. The requested start picks the slot, but it is not always the final start.
  EXPECT_EQ(lane(v2), (std::vector<std::pair<std::string, double>>{{"X", 4}, {"B", 6}}));

  const std::string text = store.addTrack("text");
  store.addClip(text, clip(9, 1, "字"));
  store.moveClip(a, text, 0);  // text tracks append
  EXPECT_EQ(lane(text), (std::vector<std::pair<std::string, double>>{{"字", 9}, {"A", 0}}));

  const int before = patches;
  // An unknown clip or an unknown track drops the move without any patch.
  store.moveClip("no-such-clip", v2, 1);
  store.moveClip(b, "no-such-track", 1);
  EXPECT_EQ(patches, before);
}

TEST_F(TimelineStoreTest, ResizingClampsAndMovesNoNeighbour) {
  const std::string a = store.addClip("t1", clip(2, 4, "A"));
  store.addClip("t1", clip(6, 4, "B"));
  // Growing A to 9 makes it reach past B's start at 6, yet B stays at 6 and keeps its place.
  store.resizeClip(a, 9);
  EXPECT_EQ(lane("t1"), (std::vector<std::pair<std::string, double>>{{"A", 2}, {"B", 6}}));
  // A duration below 0.1 is raised to 0.1, and the optional start of -3 is clamped to 0.
  store.resizeClip(a, 0.01, -3);
  EXPECT_DOUBLE_EQ(store.findClip(a)->duration, 0.1);
  EXPECT_EQ(store.findClip(a)->startTime, 0);
}

TEST_F(TimelineStoreTest, UpdatesMergeShallowlyAndKeepUnknownKeys) {
  Clip c = clip(0, 4, "旧");
  c.thumbnail = "http://asset.localhost/t.png";
  c.extra = {{"fromNewerVersion", {{"x", 1}}}};
  const std::string id = store.addClip("t1", c);
  // The id key is ignored, a null thumbnail clears the optional, and volume, which is not a Clip
  // field here, lands in extra beside the unknown key that was already there.
  store.updateClip("t1", id, {{"name", "新"}, {"id", "hijack"}, {"thumbnail", nullptr}, {"volume", 0.5}});
  const Clip* u = store.findClip(id);
  ASSERT_NE(u, nullptr);
  EXPECT_EQ(u->name, "新");
  EXPECT_FALSE(u->thumbnail);
  EXPECT_EQ(u->extra, json({{"fromNewerVersion", {{"x", 1}}}, {"volume", 0.5}}));

  const int before = patches;
  // A wrongly typed startTime throws json::exception, and the name in the same update is not
  // applied, so an update is all-or-nothing.
  EXPECT_THROW(store.updateClip("t1", id, {{"name", "x"}, {"startTime", "soon"}}), json::exception);
  store.updateClip("t1", id, {{"name", "新"}});  // no difference: no edit
  EXPECT_EQ(patches, before);
  EXPECT_EQ(store.findClip(id)->name, "新");
}

TEST_F(TimelineStoreTest, RemovingTheSelectedClipOrItsTrackClearsTheSelection) {
  const std::string a = store.addClip("t1", clip(0, 4));
  store.selectClip(a);
  store.removeClip("t1", a);
  EXPECT_FALSE(store.selectedClipId());
  store.undo();
  EXPECT_EQ(store.selectedClipId(), a);
  // Removing t1 clears both the clip and the track selection and leaves only t2.
  store.selectTrack("t1");
  store.removeTrack("t1");
  EXPECT_FALSE(store.selectedClipId());
  EXPECT_FALSE(store.selectedTrackId());
  EXPECT_EQ(store.tracks().size(), 1u);
}

TEST_F(TimelineStoreTest, PlayheadZoomAndPlayingAreNotEdits) {
  // Negative times clamp to 0.
  store.setCurrentTime(-5);
  EXPECT_EQ(store.currentTime(), 0);
  store.setCurrentTime(75);  // paused: the playhead may go anywhere past the clips
  EXPECT_EQ(store.currentTime(), 75);
  // Zoom is clamped to the range 1 to 100, and values inside it are kept.
  for (auto [asked, kept] : std::vector<std::pair<double, double>>{{0, 1}, {500, 100}, {35, 35}}) {
    store.setZoomLevel(asked);
    EXPECT_EQ(store.zoomLevel(), kept);
  }
  store.togglePlayback();
  EXPECT_TRUE(store.isPlaying());
  // None of the playhead, zoom or playback changes above left an undo step.
  EXPECT_FALSE(store.canUndo());
}

// contentEnd follows every edit, undo and load, and arrives in the patches (the mirror checks).
TEST_F(TimelineStoreTest, ContentEndIsTheEndOfTheLastClip) {
  // contentEnd is the latest clip end over all tracks. A (start 2, length 4) ends at 6; B on t2
  // (70 + 10) makes it 80; resizing A to 90 makes it 92; and after the undo and B's removal it is
  // back to 6.
  EXPECT_EQ(store.snapshot()["contentEnd"], 0);
  const std::string a = store.addClip("t1", clip(2, 4, "A"));
  EXPECT_EQ(store.contentEnd(), 6);
  EXPECT_TRUE(std::count(lastOps.begin(), lastOps.end(),
                         json::parse(R"({"op": "replace", "path": "/contentEnd", "value": 6})")))
      << lastOps.dump();
  const std::string b = store.addClip("t2", clip(70, 10, "B"));
  EXPECT_EQ(store.contentEnd(), 80);
  store.resizeClip(a, 90);
  EXPECT_EQ(store.contentEnd(), 92);
  store.undo();
  EXPECT_EQ(store.contentEnd(), 80);
  store.removeClip("t2", b);
  EXPECT_EQ(store.contentEnd(), 6);
  EXPECT_EQ(store.duration(), 60);  // the stored duration never changes

  // Opening a project with no file resets the tracks, so contentEnd returns to 0, and the mirror
  // still matches the snapshot.
  open("p");
  EXPECT_EQ(store.contentEnd(), 0);
  EXPECT_EQ(mirror, store.snapshot());
}

TEST_F(TimelineStoreTest, TheUndoHistoryKeepsTheNewestSteps) {
  // Thirty edits beyond the cap: the history drops the oldest, so exactly kMaxUndoSteps undos are
  // possible and the first 30 clips remain.
  const size_t steps = TimelineStore::kMaxUndoSteps + 30;
  for (size_t i = 0; i < steps; ++i) store.addClip("t1", clip(static_cast<double>(i), 1));
  size_t undone = 0;
  while (store.canUndo()) {
    store.undo();
    ++undone;
  }
  EXPECT_EQ(undone, TimelineStore::kMaxUndoSteps);
  // The oldest 30 edits stay done.
  EXPECT_EQ(store.tracks()[0]->clips.size(), 30u);
  size_t redone = 0;
  while (store.canRedo()) {
    store.redo();
    ++redone;
  }
  EXPECT_EQ(redone, TimelineStore::kMaxUndoSteps);
  EXPECT_EQ(store.tracks()[0]->clips.size(), steps);
  EXPECT_EQ(mirror, store.snapshot());
}

// The UI drives the clock; the core stops playback at the end of the last clip.
TEST_F(TimelineStoreTest, PlaybackStopsAtTheEndOfTheLastClip) {
  store.addClip("t1", clip(0, 10));
  store.addClip("t2", clip(70, 5));
  struct Step {
    std::string action;  // "toggle" or "time"
    double time;
    double currentTime;
    bool playing;
  };
  // The clips end at 75 (t2's 70 + 5). Each row either sets the time or toggles, then gives the
  // expected playhead and playing state.
  const std::vector<Step> steps = {
      {"time", 74, 74, false},    // paused: the playhead may go anywhere
      {"toggle", 0, 74, true},
      {"time", 74.9, 74.9, true},
      {"time", 75.2, 75, false},  // past the end: stopped at the end
      {"toggle", 0, 0, true},     // at the end: starts again from 0
      {"time", 75, 75, false},    // exactly at the end
      {"time", 90, 90, false},
      {"toggle", 0, 0, true},     // beyond the end, too
      {"toggle", 0, 0, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.action + " " + std::to_string(s.time));
    if (s.action == "toggle") store.togglePlayback();
    else store.setCurrentTime(s.time);
    EXPECT_DOUBLE_EQ(store.currentTime(), s.currentTime);
    EXPECT_EQ(store.isPlaying(), s.playing);
  }
  EXPECT_EQ(mirror, store.snapshot());
}

TEST_F(TimelineStoreTest, AnAppendIsOneSmallPatch) {
  for (int i = 0; i < 50; ++i) store.addClip("t1", clip(i * 2, 2));
  store.addClip("t1", clip(100, 2, "last"));
  // Appending to an already sorted track emits only the add at index 50 plus contentEnd 102 (start
  // 100 + 2), not a replace of the whole track.
  ASSERT_EQ(lastOps.size(), 2u) << lastOps.dump();
  EXPECT_EQ(lastOps[0]["op"], "add");
  EXPECT_EQ(lastOps[0]["path"], "/tracks/0/clips/50");
  EXPECT_EQ(lastOps[1], json::parse(R"({"op": "replace", "path": "/contentEnd", "value": 102})"));
  // The undo patch removes the clip, restores contentEnd 100 and sets canRedo. canUndo stays true
  // with 50 steps left, so no op is emitted for it.
  store.undo();
  EXPECT_EQ(lastOps, json::parse(R"([{"op": "remove", "path": "/tracks/0/clips/50"},
                                     {"op": "replace", "path": "/contentEnd", "value": 100},
                                     {"op": "replace", "path": "/canRedo", "value": true}])"));
}

TEST_F(TimelineStoreTest, ReorderingPatchesStayExact) {
  // Splits append their second parts; the next add sorts the track again, moving several clips.
  const std::string a = store.addClip("t1", clip(0, 10, "A"));
  const std::string b = store.addClip("t1", clip(10, 10, "B"));
  store.addClip("t1", clip(20, 10, "C"));
  store.selectClip(a);
  store.setCurrentTime(5);
  store.splitClip();
  store.selectClip(b);
  store.setCurrentTime(15);
  store.splitClip();
  // Before this add the list reads A, B, C, A (Part 2), B (Part 2). Adding D sorts it by start,
  // moving several clips at once, and the undo and redo after it must rebuild that order exactly.
  store.addClip("t1", clip(40, 1, "D"));
  store.undo();
  store.redo();
  std::vector<std::string> names;
  for (const auto& c : store.tracks()[0]->clips) names.push_back(c->name);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "A (Part 2)", "B", "B (Part 2)", "C", "D"}));
}

TEST_F(TimelineStoreTest, EditsUndoAndRedoWriteTheOpenProjectsFile) {
  store.addClip("t1", clip(0, 4));
  EXPECT_FALSE(savedTracks("p1"));  // no project open: nothing written

  open("p1");
  const std::string id = store.addClip("t1", clip(0, 4, "一"));
  EXPECT_EQ((*savedTracks("p1"))[0]["clips"][0]["id"], id);
  store.undo();
  EXPECT_TRUE((*savedTracks("p1"))[0]["clips"].empty());
  store.redo();
  EXPECT_EQ((*savedTracks("p1"))[0]["clips"].size(), 1u);

  // Gone home: edits stay in memory only.
  openProject.reset();
  store.addTrack("text");
  // The file still holds the two tracks saved while p1 was open; the text track added after
  // leaving was not written.
  EXPECT_EQ(savedTracks("p1")->size(), 2u);
}

TEST_F(TimelineStoreTest, SwitchingProjectLoadsItsTracksAndForgetsTheHistory) {
  open("a");
  const std::string id = store.addClip("t1", clip(0, 4, "A 的片段"));
  store.selectClip(id);
  // Loading b replaces the tracks and clears the selection and the history, so the undo after it
  // cannot bring a's clip back.
  open("b");
  EXPECT_TRUE(store.tracks()[0]->clips.empty());
  EXPECT_FALSE(store.selectedClipId());
  EXPECT_FALSE(store.canUndo());
  store.undo();
  EXPECT_TRUE(store.tracks()[0]->clips.empty());

  open("a");
  ASSERT_EQ(store.tracks()[0]->clips.size(), 1u);
  EXPECT_EQ(store.tracks()[0]->clips[0]->name, "A 的片段");
  EXPECT_FALSE(savedTracks("b"));  // loading writes nothing
}

// Opens that overlap (A → B → A before any read is answered) never wait on the loop: the store
// keeps showing what it shows until the answers come, then shows the newest open with the last
// edit made before it.
TEST_F(TimelineStoreTest, OverlappingOpensShowTheNewestWithItsLastEdit) {
  open("a");
  store.addClip("t1", clip(0, 4, "A 的片段"));
  // openProject is updated before each load, as open() does, and no read is flushed in between.
  openProject = "b";
  store.loadProjectTimeline("b");
  openProject = "a";
  store.loadProjectTimeline("a");
  EXPECT_EQ(store.tracks()[0]->clips.size(), 1u);  // nothing has been answered yet
  const int before = patches;
  folders.flushWrites();
  loop.runPending();
  ASSERT_EQ(store.tracks()[0]->clips.size(), 1u);
  EXPECT_EQ(store.tracks()[0]->clips[0]->name, "A 的片段");
  EXPECT_EQ(patches, before + 1);  // B's answer came too late to be shown
  // The history is gone once the answer lands, even though the clip edited in memory is still
  // shown.
  EXPECT_FALSE(store.canUndo());
  EXPECT_EQ(mirror, store.snapshot());
}

TEST_F(TimelineStoreTest, MissingOrEmptyFilesGiveTheDefaultTracks) {
  // An empty file and an empty array both load as the default t1/t2 tracks without a notice, and
  // the next edit may overwrite them.
  for (const char* text : {"", "[]"}) {
    fs::create_directories(timelineFile("p").parent_path());
    writeFileAtomic(timelineFile("p"), text);
    open("p");
    EXPECT_EQ(store.tracks().size(), 2u);
    EXPECT_EQ(store.tracks()[0]->id, "t1");
    store.addTrack("text");
    EXPECT_EQ(savedTracks("p")->size(), 3u) << "an empty file may be replaced";
  }
  EXPECT_TRUE(notices.empty());
}

TEST_F(TimelineStoreTest, AnUnreadableFileIsLeftAsItIsAndReportedOnce) {
  // The inputs are truncated JSON, an object instead of an array, clips that are not an array, and
  // null.
  for (const char* damaged : {"[{\"id\": \"v\", \"clips\": [{\"id\": \"c\", \"st", "{\"tracks\": []}",
                              "[{\"id\": \"v\", \"clips\": 5}]", "null"}) {
    SCOPED_TRACE(damaged);
    notices.clear();
    fs::create_directories(timelineFile("p").parent_path());
    writeFileAtomic(timelineFile("p"), damaged);
    // After a failed read the store shows the defaults. Through an edit, undo, redo, a second open
    // and another edit, it never writes over the damaged file, and it posts only one notice for
    // both opens.
    open("p");
    EXPECT_EQ(store.tracks()[0]->id, "t1");
    store.addClip("t1", clip(0, 4));
    store.undo();
    store.redo();
    open("p");
    store.addTrack("text");
    store.flushProjectWrites();
    EXPECT_EQ(readFile(timelineFile("p")), damaged);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].title, "时间线读取失败");
    EXPECT_EQ(notices[0].variant, "destructive");
    // Leaves p, then deletes its file before the next damaged input is written.
    open("other");
    fs::remove(timelineFile("p"));
  }
}

TEST_F(TimelineStoreTest, SavedTracksComeBackWithTheirUnknownKeys) {
  fs::create_directories(timelineFile("p").parent_path());
  writeFileAtomic(timelineFile("p"), R"([{"id": "v", "type": "video", "name": "主轨", "locked": true,
    "clips": [{"id": "c", "trackId": "v", "name": "镜头", "startTime": 1, "duration": 2,
               "type": "video", "src": "x.mp4", "speed": 2, "volume": 0.3}]}])");
  open("p");
  ASSERT_EQ(store.tracks().size(), 1u);
  // Unknown track keys go to extra, known clip fields such as speed are read back, and unknown
  // clip keys such as volume survive the next save.
  EXPECT_EQ(store.tracks()[0]->extra, json({{"locked", true}}));
  EXPECT_EQ(store.findClip("c")->speed, 2);
  store.addTrack("audio");
  const json saved = *savedTracks("p");
  EXPECT_EQ(saved[0]["locked"], true);
  EXPECT_EQ(saved[0]["clips"][0]["volume"], 0.3);
}

TEST_F(TimelineStoreTest, TheStoreFileKeepsTracksPlayheadAndZoomOnly) {
  store.addClip("t1", clip(0, 4));
  store.selectClip(store.tracks()[0]->clips[0]->id);
  store.setCurrentTime(3);
  store.setZoomLevel(40);
  store.togglePlayback();
  // persistedState is the store-file form. Tracks, playhead, zoom and duration are kept; the
  // selection is null, playing is false and both histories are empty; selectedTrackId is left out.
  const json stored = store.persistedState({});
  EXPECT_EQ(stored["currentTime"], 3);
  EXPECT_EQ(stored["zoomLevel"], 40);
  EXPECT_EQ(stored["duration"], 60);
  EXPECT_TRUE(stored["selectedClipId"].is_null());
  EXPECT_EQ(stored["isPlaying"], false);
  EXPECT_EQ(stored["past"], json::array());
  EXPECT_EQ(stored["future"], json::array());
  EXPECT_FALSE(stored.contains("selectedTrackId"));

  // A store with no folders, no loop and no open-project callback. It is restored from its own
  // default snapshot overlaid with the stored keys, so every key applyRestored reads is present.
  TimelineStore restored(nullptr, nullptr, nullptr);
  json merged = restored.snapshot();
  for (auto& [k, v] : stored.items()) merged[k] = v;
  restored.applyRestored(merged);
  EXPECT_EQ(restored.tracks()[0]->clips.size(), 1u);
  EXPECT_EQ(restored.currentTime(), 3);
  EXPECT_FALSE(restored.isPlaying());
  EXPECT_FALSE(restored.canUndo());
  // A non-array tracks value throws json::exception.
  EXPECT_THROW(restored.applyRestored(json{{"tracks", 5}}), json::exception);
}

TEST_F(TimelineStoreTest, DropsAddAFiveSecondClipWhenTheTrackTakesThePayload) {
  const std::string image = store.addTrack("image");
  const std::string text = store.addTrack("text");
  struct Case {
    std::string track;
    json payload;
    std::optional<std::string> src;  // nothing: refused
  };
  // A nullopt src means refused. url wins over imageUrl, and a character payload uses imageUrl.
  // Text tracks take subtitle or text payloads, even one given as a JSON string, with an empty
  // src, while a string that is not JSON is refused.
  const std::vector<Case> cases = {
      {"t1", {{"type", "video"}, {"name", "v"}, {"url", "http://asset.localhost/v.mp4"}}, "http://asset.localhost/v.mp4"},
      {"t1", {{"type", "character"}, {"name", "张三"}, {"imageUrl", "http://asset.localhost/z.png"}}, "http://asset.localhost/z.png"},
      {"t1", {{"type", "audio"}, {"url", "a.wav"}}, std::nullopt},
      {image, {{"type", "scene"}, {"url", "s.png"}, {"imageUrl", "other.png"}}, "s.png"},
      {image, {{"type", "video"}, {"url", "v.mp4"}}, std::nullopt},
      {"t2", {{"type", "video"}, {"url", "v.mp4"}}, "v.mp4"},
      {"t2", {{"type", "image"}, {"url", "i.png"}}, std::nullopt},
      {text, R"({"type": "subtitle", "name": "台词"})", ""},
      {text, {{"type", "text"}, {"name", "字"}}, ""},
      {text, "not json", std::nullopt},
      {text, {{"type", "audio"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    // A start of -2 is clamped to 0 in every accepted case, and each accepted clip lasts 5
    // seconds.
    const auto id = store.dropOnTrack(c.track, c.payload, -2);
    ASSERT_EQ(id.has_value(), c.src.has_value());
    if (!id) continue;
    const Clip* added = store.findClip(*id);
    EXPECT_EQ(added->src, *c.src);
    EXPECT_EQ(added->startTime, 0);
    EXPECT_EQ(added->duration, 5);
    // Payloads that are not video become image clips on t1; everywhere else the clip takes its
    // track's type. The color follows the clip's type.
    const bool picture = c.payload.is_object() && c.payload["type"] != "video" && c.track == "t1";
    EXPECT_EQ(added->type, picture ? "image" : store.findTrack(c.track)->type);
    EXPECT_EQ(added->color, trackTypeColor(added->type));
  }
  EXPECT_EQ(store.findTrack(text)->clips[0]->name, "台词");

  // A shot's clip dragged from its card keeps the shot and its first frame.
  const auto shotClip = store.dropOnTrack(
      "t1", {{"type", "video"}, {"name", "分镜 3"}, {"url", "v.mp4"}, {"shotId", "s3"}, {"thumbnail", "f.png"}}, 40);
  ASSERT_TRUE(shotClip);
  EXPECT_EQ(store.findClip(*shotClip)->shotId, "s3");
  EXPECT_EQ(store.findClip(*shotClip)->thumbnail, "f.png");
}

TEST_F(TimelineStoreTest, AddingAResourcePlacesAFiveSecondClipAtThePlayheadAndSaysSo) {
  const std::string text = store.addTrack("text");
  store.setCurrentTime(12.5);
  const json subtitle = {{"id", "r1"}, {"type", "subtitle"}, {"name", "a.srt"}, {"url", "http://asset.localhost/a.srt"}};
  const int before = patches;

  // With no track chosen or selected, the subtitle goes to the only text track at the playhead,
  // 12.5. The success notice is posted on the bus and also returned.
  const auto added = store.addResource(subtitle);
  ASSERT_TRUE(added.clipId);
  EXPECT_EQ(added.trackId, text);
  // One patch: the caption on the text track, undoable.
  EXPECT_EQ(patches, before + 1);
  const Clip* clip = store.findClip(*added.clipId);
  EXPECT_EQ(clip->name, "a.srt");
  EXPECT_EQ(clip->startTime, 12.5);
  EXPECT_EQ(clip->duration, 5);
  EXPECT_EQ(clip->type, "text");
  EXPECT_EQ(clip->src, "http://asset.localhost/a.srt");
  EXPECT_EQ(clip->color, "#f59e0b");
  EXPECT_TRUE(store.canUndo());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "添加成功");
  EXPECT_EQ(notices[0].text, "已添加 a.srt 到轨道");
  EXPECT_EQ(notices[0].variant, "default");
  EXPECT_EQ(added.notice->text, notices[0].text);

  // A picture without a chosen track: the first video track, as an image clip (a video
  // element would show it black).
  const json picture = {{"type", "image"}, {"name", "rain.png"}, {"url", "http://asset.localhost/rain.png"}};
  // The image goes to t1 with type image and that type's color.
  const auto onVideo = store.addResource(picture);
  EXPECT_EQ(onVideo.trackId, "t1");
  EXPECT_EQ(store.findClip(*onVideo.clipId)->type, "image");
  EXPECT_EQ(store.findClip(*onVideo.clipId)->color, "#8b5cf6");
}

TEST_F(TimelineStoreTest, AddingAResourceTheTrackDoesNotTakeChangesNothingAndTellsWhy) {
  struct Case {
    std::optional<std::string> selected;  // the selected track
    std::optional<std::string> chosen;    // the track given to the action
    std::string type;
    std::optional<Notice> notice;  // nothing: silent
  };
  // The cases: a selected audio track refuses an image; a chosen video track refuses audio; a
  // subtitle finds no track because no text track exists yet; and a selected id that no longer
  // exists fails silently.
  const std::vector<Case> cases = {
      {"t2", std::nullopt, "image", Notice{"类型不匹配", "无法将 image 添加到 音频 轨道", "destructive"}},
      {std::nullopt, "t1", "audio", Notice{"类型不匹配", "无法将 audio 添加到 视频 轨道", "destructive"}},
      {std::nullopt, std::nullopt, "subtitle",
       Notice{"无法添加", "未找到适合 subtitle 类型的轨道，请先选择一个轨道", "destructive"}},
      {"gone", std::nullopt, "video", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    store.selectTrack(c.selected);
    notices.clear();
    const int before = patches;
    const auto added = store.addResource({{"type", c.type}, {"name", "x"}, {"url", "u"}}, c.chosen);
    EXPECT_FALSE(added.clipId);
    EXPECT_FALSE(added.trackId);
    EXPECT_EQ(patches, before);
    EXPECT_FALSE(store.canUndo());
    ASSERT_EQ(notices.size(), c.notice ? 1u : 0u);
    if (!c.notice) continue;
    EXPECT_EQ(notices[0].title, c.notice->title);
    EXPECT_EQ(notices[0].text, c.notice->text);
    EXPECT_EQ(notices[0].variant, c.notice->variant);
  }
  // A track given to the action goes before the selection.
  store.selectTrack("t2");
  EXPECT_EQ(store.addResource({{"type", "video"}, {"name", "v"}, {"url", "v.mp4"}}, "t1").trackId, "t1");
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// Placed sounds and videos take their sources' measured lengths, measured off the loop; the
// clip is added once, after the measure, as one undo step.
class TimelineSourceLengthTest : public TimelineStoreTest {
 protected:
  void SetUp() override {
    TimelineStoreTest::SetUp();
    // The runner queues jobs in offLoop instead of running them. The measurer records each source
    // it is asked about and returns its length from lengths, or nullopt when the source is not
    // listed.
    store.measureSourcesWith({[this](std::function<void()> job) { offLoop.push_back(std::move(job)); },
                              [this](const std::string& src) -> std::optional<double> {
                                measured.push_back(src);
                                auto it = lengths.find(src);
                                if (it == lengths.end()) return std::nullopt;
                                return it->second;
                              }});
  }
  // Runs the jobs given off the loop, then what they posted back.
  void finishJobs() {
    // The jobs are moved out before running, so any job queued while they run waits for the next
    // call.
    auto jobs = std::move(offLoop);
    offLoop.clear();
    for (auto& job : jobs) job();
    // Measures post their results back to the loop, so a clip only appears after runPending.
    loop.runPending();
  }

  std::map<std::string, double> lengths = {{"http://asset.localhost/voice.wav", 3.2},
                                           {"http://asset.localhost/shot.mp4", 7.5},
                                           {"/docs/line.wav", 1.25}};
  std::vector<std::string> measured;
  std::vector<std::function<void()>> offLoop;
};

TEST_F(TimelineSourceLengthTest, DropsTakeTheMeasuredLengthOfSoundAndVideo) {
  const std::string image = store.addTrack("image");
  struct Case {
    std::string track;
    json payload;
    double duration;
    bool measuredOffLoop;
  };
  // Only sound and video on local sources are measured (asset.localhost URLs and absolute paths).
  // Remote URLs and pictures get 5 seconds without a measure; the unreadable file gets 5 after a
  // failed measure.
  const std::vector<Case> cases = {
      {"t2", {{"type", "audio"}, {"url", "http://asset.localhost/voice.wav"}}, 3.2, true},
      {"t2", {{"type", "audio"}, {"url", "/docs/line.wav"}}, 1.25, true},
      {"t1", {{"type", "video"}, {"url", "http://asset.localhost/shot.mp4"}}, 7.5, true},
      {"t2", {{"type", "video"}, {"url", "http://asset.localhost/shot.mp4"}}, 7.5, true},  // its sound
      {"t2", {{"type", "audio"}, {"url", "http://asset.localhost/unreadable.wav"}}, 5, true},
      {"t2", {{"type", "audio"}, {"url", "https://cdn.example/a.mp3"}}, 5, false},  // not a local file
      {"t1", {{"type", "image"}, {"url", "http://asset.localhost/shot.mp4"}}, 5, false},
      {image, {{"type", "scene"}, {"url", "http://asset.localhost/s.png"}}, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    std::optional<std::optional<std::string>> answer;
    const int before = patches;
    store.dropOnTrack(c.track, c.payload, 2, [&](std::optional<std::string> id) { answer = id; });
    EXPECT_EQ(answer.has_value(), !c.measuredOffLoop);
    // A measured drop answers and adds nothing until its job has run. Any other drop answers at
    // once with one patch.
    EXPECT_EQ(patches, before + (c.measuredOffLoop ? 0 : 1));  // nothing placed before the measure
    finishJobs();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(patches, before + 1);
    EXPECT_DOUBLE_EQ(store.findClip(**answer)->duration, c.duration);
  }
  std::optional<std::optional<std::string>> refused;
  // Audio on an image track is refused at once with an empty answer and no measure, so the
  // measurer saw only the five measured cases.
  store.dropOnTrack(image, {{"type", "audio"}, {"url", "http://asset.localhost/voice.wav"}}, 0,
                    [&](std::optional<std::string> id) { refused = id; });
  ASSERT_TRUE(refused);
  EXPECT_FALSE(*refused);
  EXPECT_EQ(measured.size(), 5u);
}

TEST_F(TimelineSourceLengthTest, AResourceIsPlacedWhereThePlayheadWasWhenAsked) {
  store.setCurrentTime(4);
  std::optional<TimelineStore::ResourceAdded> added;
  store.addResource({{"type", "audio"}, {"name", "台词"}, {"url", "http://asset.localhost/voice.wav"}}, std::nullopt,
                    [&](TimelineStore::ResourceAdded a) { added = a; });
  store.setCurrentTime(9);  // moved while the file is measured
  finishJobs();
  ASSERT_TRUE(added && added->clipId);
  EXPECT_EQ(added->trackId, "t2");
  const Clip* c = store.findClip(*added->clipId);
  // The start is the playhead at the time of the request (4), not the 9 it was moved to while
  // measuring.
  EXPECT_EQ(c->startTime, 4);
  EXPECT_DOUBLE_EQ(c->duration, 3.2);
  EXPECT_EQ(added->notice->title, "添加成功");
  store.undo();  // one step
  EXPECT_TRUE(store.tracks()[1]->clips.empty());
  EXPECT_FALSE(store.canUndo());

  // Pictures are not measured and answer at once.
  std::optional<TimelineStore::ResourceAdded> picture;
  // Pictures skip the measure, so the callback has run before addResource returns.
  store.addResource({{"type", "image"}, {"name", "p"}, {"url", "http://asset.localhost/p.png"}}, std::nullopt,
                    [&](TimelineStore::ResourceAdded a) { picture = a; });
  ASSERT_TRUE(picture && picture->clipId);
  EXPECT_EQ(store.findClip(*picture->clipId)->duration, 5);
  EXPECT_EQ(store.findClip(*picture->clipId)->type, "image");
}

}  // namespace
}  // namespace tavrin

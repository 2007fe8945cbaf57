// The timeline: one edit and one undo on a long track (with the project file written and the
// patch published, as in the program), moving the playhead on it, and the draft export of a
// large timeline.
#include <benchmark/benchmark.h>

#include "core/base/clock.h"
#include "core/base/manual_scheduler.h"
#include "core/project/project_folders.h"
#include "core/testsupport/temp_dir.h"
#include "core/timeline/draft_writer.h"
#include "core/timeline/timeline_store.h"

namespace tavrin {
namespace {

Clip shotClip(double start, double duration, int n) {
  Clip c;
  c.name = "分镜 " + std::to_string(n);
  c.startTime = start;
  c.duration = duration;
  c.type = "video";
  c.src = "http://asset.localhost/%2Fhome%2Fuser%2FDocuments%2FVantoraCreator%2FProjects%2Fp%2FAssets%2FVideos%2F" +
          std::to_string(n) + ".mp4";
  c.color = "#3b82f6";
  c.thumbnail = "http://asset.localhost/%2Fhome%2Fuser%2Fthumb" + std::to_string(n) + ".png";
  c.shotId = "shot-" + std::to_string(n);
  return c;
}

// A store with a project open and a listener that takes every patch, like the bridge.
struct LongTrack {
  explicit LongTrack(int clips) {
    timeline.listen([this](const StorePatch& p) { patchBytes += p.ops.size(); });
    timeline.loadProjectTimeline("p");
    timeline.flushProjectWrites();
    loop.runPending();
    for (int i = 0; i < clips; ++i) timeline.addClip("t1", shotClip(i * 5.0, 5, i));
    timeline.flushProjectWrites();
  }
  test::TempDir docs;
  ProjectFolders folders{docs.path()};
  ManualScheduler loop;
  TimelineStore timeline{&folders, &loop, [] { return std::optional<std::string>("p"); }};
  size_t patchBytes = 0;
};

// Appending at the end, as the shot editor does; the undo list grows by one snapshot each time.
// Edits come seconds apart, so each one finds the previous timeline.json written.
void BM_AddClipOn2000ClipTrack(benchmark::State& state) {
  LongTrack t(2000);
  double end = 2000 * 5.0;
  int n = 2000;
  for (auto _ : state) {
    t.timeline.addClip("t1", shotClip(end, 5, n++));
    end += 5;
    state.PauseTiming();
    t.timeline.flushProjectWrites();
    state.ResumeTiming();
  }
}

// The same with edits back to back, while the writer thread is still printing the last one.
void BM_AddClipOn2000ClipTrackWhileWriting(benchmark::State& state) {
  LongTrack t(2000);
  double end = 2000 * 5.0;
  int n = 2000;
  for (auto _ : state) {
    t.timeline.addClip("t1", shotClip(end, 5, n++));
    end += 5;
  }
  t.timeline.flushProjectWrites();
}
// Each step keeps its snapshot for undo: the iterations are bounded to keep memory small.
BENCHMARK(BM_AddClipOn2000ClipTrack)->Unit(benchmark::kMicrosecond)->Iterations(1000);
BENCHMARK(BM_AddClipOn2000ClipTrackWhileWriting)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Inserting at the front of a packed track: every clip after it is pushed (the worst case).
void BM_AddClipPushing2000Clips(benchmark::State& state) {
  LongTrack t(2000);
  int n = 2000;
  for (auto _ : state) t.timeline.addClip("t1", shotClip(0, 5, n++));
  t.timeline.flushProjectWrites();
}
BENCHMARK(BM_AddClipPushing2000Clips)->Unit(benchmark::kMicrosecond)->Iterations(100);

// Undo of an append on that track, then the redo that brings it back (timed apart).
void BM_UndoOn2000ClipTrack(benchmark::State& state) {
  LongTrack t(2000);
  t.timeline.addClip("t1", shotClip(2000 * 5.0, 5, 2000));
  for (auto _ : state) {
    t.timeline.undo();
    state.PauseTiming();
    t.timeline.redo();
    t.timeline.flushProjectWrites();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UndoOn2000ClipTrack)->Unit(benchmark::kMicrosecond)->Iterations(1000);

// Scrubbing and playback: the UI sends the playhead every frame (60 a second) while playing or
// dragging on the ruler; each call publishes one small patch. Goal: well under 0.2 ms.
void BM_SetCurrentTimeOn2000Clips(benchmark::State& state) {
  LongTrack t(2000);
  const bool playing = state.range(0) != 0;
  if (playing) t.timeline.togglePlayback();
  double at = 0;
  for (auto _ : state) {
    at += 1.0 / 60;
    if (at >= 2000 * 5.0 - 1) at = 0;
    t.timeline.setCurrentTime(at);
  }
  benchmark::DoNotOptimize(t.patchBytes);
}
BENCHMARK(BM_SetCurrentTimeOn2000Clips)->Arg(0)->Arg(1)->ArgName("playing")->Unit(benchmark::kMicrosecond);

// 10,000 clips on 6 tracks (video, image, two audio, text, video), every source distinct.
TrackList largeTimeline() {
  const char* types[] = {"video", "image", "audio", "audio", "text", "video"};
  TrackList tracks;
  for (int t = 0; t < 6; ++t) {
    auto track = std::make_shared<Track>();
    track->id = "track-" + std::to_string(t);
    track->type = types[t];
    track->name = "轨道";
    const int count = t < 4 ? 1667 : 1666;
    for (int i = 0; i < count; ++i) {
      Clip c = shotClip(i * 4.0, 4, t * 10000 + i);
      if (track->type == "text") c.name = "第" + std::to_string(i) + "句台词：你好，世界";
      track->clips.push_back(makeClip(std::move(c)));
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

void BM_ExportDraft10000Clips(benchmark::State& state) {
  const TrackList tracks = largeTimeline();
  test::TempDir drafts;
  const DraftWriter writer;
  int n = 0;
  for (auto _ : state) writer.write(tracks, "Draft_" + std::to_string(n++), drafts.path().string());
}
BENCHMARK(BM_ExportDraft10000Clips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

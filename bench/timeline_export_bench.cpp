// The timeline's exports at the size of a long chapter: 2,000 clips written as a draft of the
// draft editor and as an OpenTimelineIO file with its captions, and the probing of the media
// that the draft's material sizes come from.
#include <benchmark/benchmark.h>

#include "core/base/atomic_file.h"
#include "core/base/local_media_url.h"
#include "core/testsupport/temp_dir.h"
#include "core/timeline/draft_media.h"
#include "core/timeline/draft_writer.h"
#include "core/timeline/otio_export.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// 2,000 clips on four tracks: 800 shots on the video track (every other one sped up), 400
// pictures, 400 voice lines and 400 captions, at times that are no whole frames; every source
// is distinct and lies in `media`.
TrackList chapterTimeline(const fs::path& media) {
  const struct {
    const char* type;
    int count;
    const char* ext;
  } kinds[] = {{"video", 800, ".mp4"}, {"image", 400, ".png"}, {"audio", 400, ".wav"}, {"text", 400, ""}};
  TrackList tracks;
  for (const auto& k : kinds) {
    auto track = std::make_shared<Track>();
    track->id = std::string("track-") + k.type;
    track->type = k.type;
    track->name = "轨道";
    double at = 0.1;
    for (int i = 0; i < k.count; ++i) {
      Clip c;
      c.id = track->id + "-" + std::to_string(i);
      c.trackId = track->id;
      c.type = k.type;
      c.name = k.type == std::string("text") ? "第" + std::to_string(i) + "句台词：你好，世界" : "分镜 " + std::to_string(i);
      if (*k.ext) c.src = localMediaUrl(media / (c.id + k.ext));
      c.startTime = at;
      c.duration = 4.0 / 3;
      if (k.type == std::string("video") && i % 2) c.speed = 1.5;
      at += c.duration;
      track->clips.push_back(makeClip(std::move(c)));
    }
    tracks.push_back(std::move(track));
  }
  return tracks;
}

// The media the sources name: small real clips, pictures (their headers: only those are read)
// and sounds.
struct ChapterMedia {
  ChapterMedia() {
    const std::string png = std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x04\x38\0\0\x07\x80", 24) + std::string(5, '\0');
    const std::string wav = sim::makeWav(1.5, 440, 8000);
    for (const auto& track : tracks) {
      for (const auto& clip : track->clips) {
        if (clip->src.empty()) continue;
        const fs::path file = pathFromLocalMediaUrl(clip->src);
        if (track->type == "video") sim::writeMp4(file, 64, 112, 8);
        else if (track->type == "image") writeFileAtomic(file, png);
        else writeFileAtomic(file, wav);
      }
    }
  }
  test::TempDir dir;
  TrackList tracks = chapterTimeline(dir.path());
};

ChapterMedia& chapter() {
  static ChapterMedia media;
  return media;
}

void BM_ExportDraft2000Clips(benchmark::State& state) {
  const TrackList& tracks = chapter().tracks;
  const DraftProject project{draftCanvasFor("9:16"), probeDraftMedia(tracks)};
  test::TempDir drafts;
  const DraftWriter writer;
  int n = 0;
  for (auto _ : state) writer.write(tracks, "Draft_" + std::to_string(n++), drafts.path().string(), project);
}
BENCHMARK(BM_ExportDraft2000Clips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The export as the toolbar runs it: the media probed (their answers kept from the export
// before), then the draft written.
void BM_ExportDraft2000ClipsWithProbing(benchmark::State& state) {
  const TrackList& tracks = chapter().tracks;
  test::TempDir drafts;
  const DraftWriter writer;
  probeDraftMedia(tracks);
  int n = 0;
  for (auto _ : state) {
    const DraftProject project{draftCanvasFor("9:16"), probeDraftMedia(tracks)};
    writer.write(tracks, "Draft_" + std::to_string(n++), drafts.path().string(), project);
  }
}
BENCHMARK(BM_ExportDraft2000ClipsWithProbing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The first export of a chapter: 800 clips, 400 pictures and 400 sounds probed from disk.
void BM_ProbeChapterMediaFirstTime(benchmark::State& state) {
  const TrackList& tracks = chapter().tracks;
  for (auto _ : state) {
    forgetProbedDraftMedia();
    benchmark::DoNotOptimize(probeDraftMedia(tracks));
  }
}
BENCHMARK(BM_ProbeChapterMediaFirstTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ExportOtio2000Clips(benchmark::State& state) {
  const TrackList& tracks = chapter().tracks;
  test::TempDir exports;
  int n = 0;
  for (auto _ : state) writeOtioExport(tracks, exports.path(), "Timeline_" + std::to_string(n++));
}
BENCHMARK(BM_ExportOtio2000Clips)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

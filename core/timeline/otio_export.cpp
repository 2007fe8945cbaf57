/*
 * Builds an OpenTimelineIO Timeline.1 document as a JSON tree and writes it, with the captions as
 * SubRip, into an export folder. otioText walks the tracks from last to first, and track lays each
 * track's clips out on a frame cursor, filling holes with Gap.1 items and cutting overlaps at
 * their heads. clip turns a clip into a Clip.1, adding a time warp when its speed is not 1.
 * writeOtioExport writes the subtitles first and then the .otio, removing the subtitles again when
 * the .otio cannot be written.
 */
#include "core/timeline/otio_export.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/url_codec.h"
#include "core/timeline/draft_source_path.h"
#include "core/timeline/srt_writer.h"

namespace tavrin {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

namespace {

// Rounds half up: 0.25 s at 30 is 7.5 frames and becomes 8.
int64_t toFrames(double seconds, int rate) { return static_cast<int64_t>(std::floor(seconds * rate + 0.5)); }

ordered_json rationalTime(double value, int rate) {
  // Rates are real numbers in the format: written as 30.0, as the format's own writer does.
  return {{"OTIO_SCHEMA", "RationalTime.1"}, {"rate", static_cast<double>(rate)}, {"value", value}};
}

ordered_json timeRange(double start, double duration, int rate) {
  return {{"OTIO_SCHEMA", "TimeRange.1"},
          {"duration", rationalTime(duration, rate)},
          {"start_time", rationalTime(start, rate)}};
}

ordered_json gap(int64_t frames, int rate) {
  return {{"OTIO_SCHEMA", "Gap.1"},
          {"metadata", ordered_json::object()},
          {"name", ""},
          {"source_range", timeRange(0, static_cast<double>(frames), rate)},
          {"effects", ordered_json::array()},
          {"markers", ordered_json::array()}};
}

// Clip.1 rather than Clip.2: every reader understands it, and newer ones upgrade it themselves.
// source_range is the clip's stretch of the track (its in-point in the media, and its length
// on the timeline); the time warp says how much faster the media plays, as the editors'
// adapters read it.
ordered_json clip(const Clip& c, int64_t headFrames, int64_t frames, int rate) {
  const double speed = c.speed.value_or(1.0);
  ordered_json effects = ordered_json::array();
  if (speed != 1.0)
    effects.push_back({{"OTIO_SCHEMA", "LinearTimeWarp.1"},
                       {"metadata", ordered_json::object()},
                       {"name", ""},
                       {"effect_name", "LinearTimeWarp"},
                       {"time_scalar", speed}});
  return {{"OTIO_SCHEMA", "Clip.1"},
          {"metadata", ordered_json::object()},
          {"name", c.name},
          {"source_range", timeRange(static_cast<double>(headFrames) * speed, static_cast<double>(frames), rate)},
          {"effects", std::move(effects)},
          {"markers", ordered_json::array()},
          {"media_reference",
           {{"OTIO_SCHEMA", "ExternalReference.1"},
            {"metadata", ordered_json::object()},
            {"name", ""},
            {"available_range", nullptr},
            {"target_url", otioTargetUrl(c.src)}}}};
}

ordered_json track(const Track& t, int rate) {
  std::vector<const Clip*> clips;
  for (const auto& c : t.clips) clips.push_back(c.get());
  // Stable, so clips with equal starts keep their order; the first of them takes the place and the
  // later ones are cut to nothing.
  std::stable_sort(clips.begin(), clips.end(), [](const Clip* a, const Clip* b) { return a->startTime < b->startTime; });
  ordered_json children = ordered_json::array();
  int64_t cursor = 0;  // frames: where the track's content so far ends
  for (const Clip* c : clips) {
    // A clip without a source is skipped, so its stretch becomes part of the next gap.
    if (c->src.empty()) continue;
    const int64_t start = toFrames(c->startTime, rate);
    const int64_t end = toFrames(c->end(), rate);
    // A clip starting before the cursor is cut at its head; it is dropped when its end is at or
    // before the cursor, or when it rounds to zero frames.
    const int64_t from = std::max(start, cursor);
    if (end <= from) continue;
    if (from > cursor) children.push_back(gap(from - cursor, rate));
    children.push_back(clip(*c, from - start, end - from, rate));
    cursor = end;
  }
  return {{"OTIO_SCHEMA", "Track.1"},
          {"metadata", ordered_json::object()},
          {"name", t.name},
          {"source_range", nullptr},
          {"effects", ordered_json::array()},
          {"markers", ordered_json::array()},
          {"kind", t.type == "audio" ? "Audio" : "Video"},
          {"children", std::move(children)}};
}

bool startsWithDrive(const std::string& p) {
  return p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
}

std::string encodedPath(const std::string& path) {
  std::string out;
  size_t from = 0;
  // The <= lets a trailing '/' yield a final empty part. Each part is encoded on its own so the
  // slashes stay: "/p/a b.mp4" gives "", "p" and "a b.mp4", then "/p/a%20b.mp4".
  while (from <= path.size()) {
    size_t end = path.find('/', from);
    if (end == std::string::npos) end = path.size();
    const std::string_view part = std::string_view(path).substr(from, end - from);
    // The drive keeps its colon: file:///C:/...
    out += (from == 0 && startsWithDrive(path)) ? std::string(part) : percentEncodeComponent(part);
    if (end < path.size()) out += '/';
    from = end + 1;
  }
  return out;
}

// Removes a file that was put in place when a later step failed.
void removeQuietly(const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
}

}  // namespace

std::string otioStemAt(int64_t ms) {
  return "Timeline_" + fileTimeStamp(ms);
}

std::string otioTargetUrl(const std::string& src) {
  std::string path = draftPathFromSource(src);
  // Backslashes become slashes only for drive paths; these have no leading slash, so they take
  // three.
  if (startsWithDrive(path)) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return "file:///" + encodedPath(path);
  }
  if (!path.empty() && path[0] == '/') return "file://" + encodedPath(path);
  return src;
}

std::string otioText(const TrackList& tracks, const std::string& name, int rate) {
  ordered_json children = ordered_json::array();
  // Later children of a stack lie above earlier ones; the first timeline track is the top one.
  for (auto it = tracks.rbegin(); it != tracks.rend(); ++it)
    if ((*it)->type != "text") children.push_back(track(**it, rate));
  const ordered_json timeline = {
      {"OTIO_SCHEMA", "Timeline.1"},
      {"metadata", ordered_json::object()},
      {"name", name},
      {"global_start_time", rationalTime(0, rate)},
      {"tracks",
       {{"OTIO_SCHEMA", "Stack.1"},
        {"metadata", ordered_json::object()},
        {"name", "tracks"},
        {"source_range", nullptr},
        {"effects", ordered_json::array()},
        {"markers", ordered_json::array()},
        {"children", std::move(children)}}}};
  // With ensure_ascii false, non-ASCII characters stay as they are; the replace handler writes
  // invalid UTF-8 as U+FFFD instead of throwing.
  return timeline.dump(4, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

OtioExportFiles writeOtioExport(const TrackList& tracks, const fs::path& exportsDir, const std::string& stem,
                                int rate) {
  std::error_code ec;
  fs::create_directories(exportsDir, ec);
  if (ec) throw Error(fmt::format("Cannot create {}: {}", exportsDir.string(), ec.message()));
  const std::vector<Caption> captions = captionsOf(tracks);
  const fs::path otio = exportsDir / (stem + ".otio");
  const fs::path srt = exportsDir / (stem + ".srt");
  // Captions and the .otio text are built before anything is written, so a throw while building
  // touches no file.
  const std::string otioBody = otioText(tracks, stem, rate);

  OtioExportFiles files{otio.string(), std::nullopt};
  if (!captions.empty()) {
    writeFileAtomic(srt, srtText(captions));
    files.subtitles = srt.string();
  }
  try {
    writeFileAtomic(otio, otioBody);
  } catch (...) {
    if (files.subtitles) removeQuietly(srt);
    throw;
  }
  return files;
}

}  // namespace tavrin

#pragma once
// What a draft needs to know of the project beyond its tracks: the picture frame of the
// project's ratio and the size and length of the media its clips play. The editor takes a
// material's size as the media's own and asks to relink what does not match.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/timeline/track.h"

namespace tavrin {

class FileScope;

struct DraftCanvas {
  int width = 1920;
  int height = 1080;
  std::string ratio = "original";  // the editor's name of the frame
};

// "9:16" 1080×1920, "1:1" 1080×1080; "16:9" and anything else 1920×1080.
DraftCanvas draftCanvasFor(const std::string& aspectRatio);

struct DraftMedia {
  int width = 0;  // 0 when unknown or sound only
  int height = 0;
  int64_t duration = 0;  // microseconds; 0 when unknown (pictures)
};

// Keyed by the clip's source text as the timeline holds it.
using DraftMediaBySource = std::unordered_map<std::string, DraftMedia>;

struct DraftProject {
  DraftCanvas canvas;
  DraftMediaBySource media;
};

// The local file a clip source names, or nothing for remote, object and foreign-system paths.
std::optional<std::filesystem::path> localFileOfSource(const std::string& src);

// Width and height from a PNG, JPEG, WebP or GIF file's header; nothing for anything else or
// a damaged header. Never reads more than the header needs.
std::optional<std::pair<int, int>> pictureSizeOfFile(const std::filesystem::path& file);

// Probes every distinct local source of the media tracks once: pictures (clips or tracks of
// type "image") by their header, clips and sounds by their container. Sources that cannot be
// read, or lie outside `scope` when one is given, are left out; the draft then uses the canvas
// size.
//
// Answers are kept per file (path, size, modification time) for the life of the process: a
// chapter's clips take seconds to probe once, and are exported again and again as it is cut.
DraftMediaBySource probeDraftMedia(const TrackList& tracks, const FileScope* scope = nullptr);

// Forgets every kept answer (benchmarks of the first export).
void forgetProbedDraftMedia();

}  // namespace tavrin

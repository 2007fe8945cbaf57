#pragma once
// The timeline as an OpenTimelineIO file (.otio, JSON) for the editors that import it, with its
// captions as a SubRip file beside it. Video, image and audio tracks become tracks of clips and
// gaps; a clip refers to its media where it is, and its speed is a linear time warp.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/timeline/track.h"

namespace tavrin {

// Times are whole frames at this rate.
constexpr int kOtioRate = 30;

// "Timeline_" + the time in ISO 8601 UTC with ":" and "." as "-": Timeline_2025-01-31T08-30-00-000Z.
std::string otioStemAt(int64_t ms);

// A file:// URL for a local source (percent-encoded, drive letters as file:///C:/...); remote
// and object URLs stay as they are.
std::string otioTargetUrl(const std::string& src);

// The .otio text. Each clip's start and end are rounded to frames apart; a clip that would
// begin before the previous one on its track ends is cut at its head. Clips without a source
// or shorter than a frame leave a gap.
std::string otioText(const TrackList& tracks, const std::string& name, int rate = kOtioRate);

struct OtioExportFiles {
  std::string file;
  std::optional<std::string> subtitles;  // nothing without captions
};

// Writes <stem>.otio and, when there are captions, <stem>.srt into `exportsDir` (created when
// missing). Each file is written under a temporary name beside its place and renamed; on
// failure neither is left. Throws Error with the reason.
OtioExportFiles writeOtioExport(const TrackList& tracks, const std::filesystem::path& exportsDir,
                                const std::string& stem, int rate = kOtioRate);

}  // namespace tavrin

#pragma once
// Writes a timeline as a draft of the draft editor: a new folder holding draft_info.json (read
// by current editors), the same text as draft_content.json (read by older ones) and
// draft_meta_info.json, which lists the media. Media files are not copied; materials name them
// where they are.
#include <functional>
#include <string>

#include "core/timeline/draft_media.h"
#include "core/timeline/track.h"

namespace tavrin {

class Clock;

// The texts of the files: `content` is written as draft_info.json and draft_content.json.
struct DraftFiles {
  std::string content;
  std::string meta;
};

class DraftWriter {
 public:
  // A random UUID in its hyphenated form. Without one, ids come from the system's random
  // source, drawn in batches (a large draft needs tens of thousands).
  using NewId = std::function<std::string()>;

  DraftWriter();
  explicit DraftWriter(Clock& clock, NewId newId = {});

  // The files of a draft named `draftName` in the directory `outputDir`, on the project's canvas
  // with its media's sizes.
  DraftFiles build(const TrackList& tracks, const std::string& draftName, const std::string& outputDir,
                   const DraftProject& project = {}) const;
  // Creates `outputDir` when missing and the draft folder in it, and returns the folder's
  // path. The folder appears whole or not at all: it is written beside its place under a
  // temporary name, flushed to disk and renamed. Throws Error with the reason.
  std::string write(const TrackList& tracks, const std::string& draftName, const std::string& outputDir,
                    const DraftProject& project = {}) const;

 private:
  struct Plan;
  Plan plan(const TrackList& tracks, const DraftProject& project) const;
  // Prints draft_content.json into `out`, calling spill(out) after each list entry so that a
  // caller may move the text on.
  static void renderContent(const Plan& p, const std::string& draftName, std::string& out,
                            const std::function<void(std::string&)>& spill);
  static std::string metaText(const Plan& p, const std::string& draftName, const std::string& outputDir);

  Clock& clock_;
  NewId newId_;
};

// round(seconds x 1000000), halves rounded up as the editor expects.
int64_t toMicroseconds(double seconds);

// A clip's place in whole microseconds. Both ends are rounded and the duration is their
// difference, so a clip that starts where its neighbour ends never overlaps it (the editor
// refuses a draft whose segments overlap by a single microsecond).
struct MicrosecondRange {
  int64_t start = 0;
  int64_t duration = 0;
};
MicrosecondRange microsecondRange(double startSeconds, double durationSeconds);

}  // namespace tavrin

#pragma once
// Captions of the timeline's text tracks as a SubRip (.srt) file, which every editor that
// imports an OpenTimelineIO timeline also imports as subtitles.
#include <cstdint>
#include <string>
#include <vector>

#include "core/timeline/track.h"

namespace tavrin {

struct Caption {
  int64_t startMs = 0;
  int64_t endMs = 0;
  std::string text;
};

// The captions of every text track in order of their start (then track order). Both ends are
// rounded to milliseconds apart, so neighbouring captions meet exactly; captions without text
// or shorter than a millisecond are left out. Overlapping captions stay as they are: players
// show them together.
std::vector<Caption> captionsOf(const TrackList& tracks);

// HH:MM:SS,mmm
std::string srtTimestamp(int64_t ms);

// Numbered cues from 1; a caption's blank lines are dropped, since a blank line ends a cue.
std::string srtText(const std::vector<Caption>& captions);

}  // namespace tavrin

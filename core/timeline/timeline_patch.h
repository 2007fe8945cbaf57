#pragma once
// The RFC 6902 operations between two track lists. Tracks and clips are shared between
// states, so unchanged runs are skipped by pointer, and a change costs what it touched: an
// added clip is one "add", a pushed clip one "replace" of its start.
#include "core/timeline/track.h"

namespace tavrin {

// Appends to `ops` what turns `before` into `after`, at the paths under "/tracks".
void appendTracksPatch(const TrackList& before, const TrackList& after, json& ops);

}  // namespace tavrin

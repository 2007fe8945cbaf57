#pragma once
// Where a clip lands on a video, audio or image track: before the first clip whose middle lies
// after the requested start, with every later overlap pushed to the right. Clips are only ever
// pushed later, never pulled earlier; gaps stay.
#include <cstddef>
#include <vector>

#include "core/timeline/track.h"

namespace tavrin {

// The track's clips sorted by start time with `clip` (its start already final) inserted at the
// index chosen with `requestedStart`, and overlaps pushed from the clip before it to the end.
// Pushed clips are new records; the others are shared with `clips`. `index` receives the place.
std::vector<ClipPtr> withClipInserted(const std::vector<ClipPtr>& clips, ClipPtr clip, double requestedStart,
                                      size_t* index = nullptr);

}  // namespace tavrin

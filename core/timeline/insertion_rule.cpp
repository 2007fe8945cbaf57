/*
 * Inserts a clip into a track's clip list and pushes later clips right until none overlap. Already
 * sorted lists are copied once around the insertion point; unsorted ones are stable-sorted first.
 */
#include "core/timeline/insertion_rule.h"

#include <algorithm>

namespace tavrin {

std::vector<ClipPtr> withClipInserted(const std::vector<ClipPtr>& clips, ClipPtr clip, double requestedStart,
                                      size_t* index) {
  const auto byStart = [](const ClipPtr& a, const ClipPtr& b) { return a->startTime < b->startTime; };
  const auto placeOf = [requestedStart](const std::vector<ClipPtr>& sorted, size_t end) {
    size_t k = 0;
    while (k < end && !(requestedStart < sorted[k]->startTime + sorted[k]->duration / 2)) ++k;
    return k;
  };
  // Tracks are nearly always sorted already: build the new list in one pass then.
  std::vector<ClipPtr> out;
  out.reserve(clips.size() + 1);
  size_t k;
  if (std::is_sorted(clips.begin(), clips.end(), byStart)) {
    k = placeOf(clips, clips.size());
    out.insert(out.end(), clips.begin(), clips.begin() + static_cast<std::ptrdiff_t>(k));
    out.push_back(std::move(clip));
    out.insert(out.end(), clips.begin() + static_cast<std::ptrdiff_t>(k), clips.end());
  } else {
    out.assign(clips.begin(), clips.end());
    // stable_sort keeps clips with equal starts in their old order.
    std::stable_sort(out.begin(), out.end(), byStart);
    k = placeOf(out, out.size());
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(k), std::move(clip));
  }
  // The walk starts at the clip before the new one, so the new clip itself can be pushed: A ends
  // at 4, so N asked at 3 moves to 4. Pushes carry on, since each check uses the already moved
  // clip.
  for (size_t i = k == 0 ? 0 : k - 1; i + 1 < out.size(); ++i) {
    const double end = out[i]->end();
    if (end > out[i + 1]->startTime) {
      // The moved clip is a copy; the shared record in `clips` is never changed.
      Clip pushed = *out[i + 1];
      pushed.startTime = end;
      out[i + 1] = makeClip(std::move(pushed));
    }
  }
  if (index) *index = k;
  return out;
}

}  // namespace tavrin

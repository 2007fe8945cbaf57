/*
 * Decides which track a library resource is added to. A chosen track is looked up by id and judged
 * by the drop rule. Without a chosen track, the types from ownTrackTypes are tried in order, each
 * against the tracks in list order.
 */
#include "core/timeline/resource_placement.h"

#include <vector>

#include "core/timeline/drop_rule.h"

namespace tavrin {

namespace {

// The track types a resource goes to when no track is chosen, in order of preference.
std::vector<std::string> ownTrackTypes(const std::string& resourceType) {
  if (resourceType == "video") return {"video"};
  if (resourceType == "image") return {"video", "image"};
  if (resourceType == "audio") return {"audio"};
  if (resourceType == "subtitle") return {"text"};
  return {};
}

}  // namespace

TrackChoice chooseTrackForResource(const TrackList& tracks, const std::optional<std::string>& chosenTrackId,
                                   const std::string& resourceType) {
  if (chosenTrackId) {
    for (const auto& t : tracks) {
      if (t->id != *chosenTrackId) continue;
      const bool takes = trackAcceptsPayload(t->type, resourceType);
      // The first track with that id decides; a misfit still returns the track pointer.
      return {takes ? TrackChoice::Kind::track : TrackChoice::Kind::misfit, t.get()};
    }
    return {TrackChoice::Kind::gone};
  }
  // A resource type not listed in ownTrackTypes gives no types, so it always ends as noTrack.
  for (const auto& type : ownTrackTypes(resourceType))
    for (const auto& t : tracks)
      if (t->type == type && trackAcceptsPayload(t->type, resourceType)) return {TrackChoice::Kind::track, t.get()};
  return {TrackChoice::Kind::noTrack};
}

}  // namespace tavrin

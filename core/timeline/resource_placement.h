#pragma once
// Which track "添加到轨道" puts a library resource on. A chosen track (the selected one) must
// take the resource's type by the same rule as a drop on its lane; without one, the resource
// goes to the first track of its own kind: video for videos and pictures (pictures fall back to
// an image track), audio for sound, text for subtitles.
#include <optional>
#include <string>

#include "core/timeline/track.h"

namespace tavrin {

struct TrackChoice {
  enum class Kind {
    track,    // `track` takes the resource
    misfit,   // the chosen `track` does not take the resource's type
    noTrack,  // nothing chosen and no track of the resource's kind
    gone,     // the chosen track no longer exists: nothing is added and nothing said
  };
  Kind kind;
  const Track* track = nullptr;
};

TrackChoice chooseTrackForResource(const TrackList& tracks, const std::optional<std::string>& chosenTrackId,
                                   const std::string& resourceType);

}  // namespace tavrin

#pragma once
// What a track lane makes of a drag-and-drop payload from the asset panel or the resource
// library: which payload types each track type takes, and the clip a drop adds.
#include <optional>
#include <string>

#include "core/timeline/track.h"

namespace tavrin {

// video: video, image, character, scene; image: image, character, scene; audio: audio, video;
// text: subtitle, text.
bool trackAcceptsPayload(const std::string& trackType, const std::string& payloadType);

// The clip (without id) that a drop at `startTime` seconds adds to a track of `trackType`, or
// nothing when the payload is not taken. `payload` is the parsed object or the drag text
// (application/json, else text/plain); text that does not parse is ignored.
std::optional<Clip> clipFromDrop(const std::string& trackType, const json& payload, double startTime);

}  // namespace tavrin

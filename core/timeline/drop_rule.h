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

// How long a placed clip is when its source's own length is not known (pictures, captions,
// sources that cannot be measured).
inline constexpr double kPlacedClipSeconds = 5;

// The clip (without id) that a drop at `startTime` seconds adds to a track of `trackType`, or
// nothing when the payload is not taken: of the track's type and colour, except that pictures
// (image, character, scene) on a video track are "image" clips, purple; five seconds long.
// `payload` is the parsed object or the drag text (application/json, else text/plain); text that
// does not parse is ignored.
std::optional<Clip> clipFromDrop(const std::string& trackType, const json& payload, double startTime);

// Whether a placed clip plays for its source's length (sound and video) rather than the fixed
// length (pictures and captions).
bool takesSourceLength(const Clip& clip);

// A local media URL or an absolute path: a file on this machine that can be measured.
bool isLocalMediaSource(const std::string& src);

}  // namespace tavrin

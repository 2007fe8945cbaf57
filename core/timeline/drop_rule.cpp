/*
 * Decides whether a track takes a dragged payload and builds the clip that the drop adds. The
 * payload may arrive as an object or as drag text that is parsed here. A clip gets the track's
 * type, except that pictures dropped on a video track keep the type "image".
 */
#include "core/timeline/drop_rule.h"

#include "core/base/json_fields.h"

#include <algorithm>

namespace tavrin {

bool trackAcceptsPayload(const std::string& trackType, const std::string& payloadType) {
  const auto& t = payloadType;
  if (trackType == "video") return t == "video" || t == "image" || t == "character" || t == "scene";
  if (trackType == "image") return t == "image" || t == "character" || t == "scene";
  if (trackType == "audio") return t == "audio" || t == "video";
  if (trackType == "text") return t == "subtitle" || t == "text";
  return false;
}

std::optional<Clip> clipFromDrop(const std::string& trackType, const json& payload, double startTime) {
  json data = payload;
  if (payload.is_string()) {
    // Parsing without exceptions: text that is not JSON is marked discarded and the drop is
    // ignored.
    data = json::parse(payload.get<std::string>(), nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded()) return std::nullopt;
  }
  // Arrays, numbers and other non-objects are refused before any field is read.
  if (!data.is_object() || !trackAcceptsPayload(trackType, textMember(data, "type"))) return std::nullopt;
  const std::string type = textMember(data, "type");
  Clip clip;
  clip.name = textMember(data, "name");
  // A drop left of zero, for example at -1.5 s, lands at 0.
  clip.startTime = std::max(0.0, startTime);
  clip.duration = kPlacedClipSeconds;
  // A picture stays a picture on a video track: players show an "image" clip, not a black video.
  const bool picture = type == "image" || type == "character" || type == "scene";
  // For example, a character on a video track gives an "image" clip, and a video on an audio track
  // gives an "audio" clip.
  clip.type = trackType == "video" && picture ? "image" : trackType;
  clip.src = textMember(data, "url");
  // imageUrl is used only when url is empty.
  if (clip.src.empty()) clip.src = textMember(data, "imageUrl");
  clip.color = trackTypeColor(clip.type);
  // A shot's clip keeps its shot (voice lines find it by that) and its first frame.
  if (const std::string shotId = textMember(data, "shotId"); !shotId.empty()) clip.shotId = shotId;
  if (const std::string thumbnail = textMember(data, "thumbnail"); !thumbnail.empty()) clip.thumbnail = thumbnail;
  return clip;
}

bool takesSourceLength(const Clip& clip) { return clip.type == "audio" || clip.type == "video"; }

bool isLocalMediaSource(const std::string& src) {
  return src.rfind("http://asset.localhost/", 0) == 0 || (!src.empty() && src.front() == '/');
}

}  // namespace tavrin

/*
 * Converts timeline clips and tracks to and from JSON and offers small helpers for editing clips
 * and for naming, labelling and colouring tracks. Writing starts from the record's `extra` object
 * and then sets the known members over it. Reading fills the known members and moves every other
 * member into `extra`, so keys the program does not know come back out unchanged. `mergeClip`
 * edits a clip by going through JSON and back, so edited values pass the same type checks as
 * loaded ones.
 */
#include "core/timeline/track.h"

#include "core/base/json_fields.h"

#include <algorithm>

namespace tavrin {

// Built with `new` rather than `make_shared`, so the reference count is allocated apart from the
// clip, as the header requires.
ClipPtr makeClip(Clip clip) { return ClipPtr(new Clip(std::move(clip))); }

void to_json(json& j, const Clip& c) {
  // Known members are written after `extra`, so a known key that also sits in `extra` takes the
  // field's value.
  j = c.extra.is_object() ? c.extra : json::object();
  j["id"] = c.id;
  j["trackId"] = c.trackId;
  j["name"] = c.name;
  j["startTime"] = c.startTime;
  j["duration"] = c.duration;
  j["type"] = c.type;
  j["src"] = c.src;
  // An absent optional is left out rather than written as null, so reading the output back leaves
  // it absent.
  if (c.color) j["color"] = *c.color;
  if (c.thumbnail) j["thumbnail"] = *c.thumbnail;
  if (c.shotId) j["shotId"] = *c.shotId;
  if (c.speed) j["speed"] = *c.speed;
}

void from_json(const json& j, Clip& c) {
  // A non-object is refused before any field is read.
  if (!j.is_object()) throw json::type_error::create(302, "clip is not an object", &j);
  readField(j, "id", c.id);
  readField(j, "trackId", c.trackId);
  readField(j, "name", c.name);
  readField(j, "startTime", c.startTime);
  readField(j, "duration", c.duration);
  readField(j, "type", c.type);
  readField(j, "src", c.src);
  readOptionalField(j, "color", c.color);
  readOptionalField(j, "thumbnail", c.thumbnail);
  readOptionalField(j, "shotId", c.shotId);
  readOptionalField(j, "speed", c.speed);
  // This list must name every field read above. A field missing from it would also land in
  // `extra`, and `to_json` would then overwrite that copy with the field.
  c.extra = unknownMembers(j, {"id", "trackId", "name", "startTime", "duration", "type", "src",
                               "color", "thumbnail", "shotId", "speed"});
}

void to_json(json& j, const Track& t) {
  j = t.extra.is_object() ? t.extra : json::object();
  j["id"] = t.id;
  j["type"] = t.type;
  j["name"] = t.name;
  json clips = json::array();
  for (const auto& c : t.clips) clips.push_back(*c);
  j["clips"] = std::move(clips);
}

void from_json(const json& j, Track& t) {
  if (!j.is_object()) throw json::type_error::create(302, "track is not an object", &j);
  readField(j, "id", t.id);
  readField(j, "type", t.type);
  readField(j, "name", t.name);
  // Cleared first, so an absent or null "clips" leaves the track empty even if `t` held clips
  // before.
  t.clips.clear();
  if (auto it = j.find("clips"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) throw json::type_error::create(302, "clips is not a list", &*it);
    // Each clip is read through `from_json(Clip)`. One bad clip throws and ends the whole read.
    for (const auto& c : *it) t.clips.push_back(makeClip(c.get<Clip>()));
  }
  t.extra = unknownMembers(j, {"id", "type", "name", "clips"});
}

json tracksToJson(const TrackList& tracks) {
  json list = json::array();
  for (const auto& t : tracks) list.push_back(*t);
  return list;
}

TrackList tracksFromJson(const json& value) {
  if (!value.is_array()) throw json::type_error::create(302, "tracks is not a list", &value);
  TrackList tracks;
  tracks.reserve(value.size());
  for (const auto& t : value) tracks.push_back(std::make_shared<const Track>(t.get<Track>()));
  return tracks;
}

Clip mergeClip(const Clip& clip, const json& changes) {
  // Changes that are not an object leave the clip as it was.
  if (!changes.is_object()) return clip;
  json merged = clip;
  for (auto& [k, v] : changes.items())
    if (k != "id") merged[k] = v;
  // Converting back runs every field check, and the input clip is never touched, so a throw here
  // changes nothing.
  return merged.get<Clip>();
}

json speedChanges(const Clip& clip, double newSpeed) {
  const double oldSpeed = clip.speed.value_or(1.0);
  // Example: duration 10 with no speed (taken as 1), new speed 2: 10 × (1 / 2) = 5 seconds.
  return {{"duration", clip.duration * (oldSpeed / newSpeed)}, {"speed", newSpeed}};
}

bool isTrackType(const std::string& type) {
  return type == "video" || type == "audio" || type == "image" || type == "text";
}

std::string trackTypeLabel(const std::string& type) {
  if (type == "video") return "视频";
  if (type == "audio") return "音频";
  if (type == "text") return "字幕";
  if (type == "image") return "图片";
  return type;
}

std::string trackTypeColor(const std::string& type) {
  if (type == "image") return "#8b5cf6";
  if (type == "audio") return "#10b981";
  if (type == "text") return "#f59e0b";
  // Video and any unknown type share this default colour.
  return "#3b82f6";
}

std::string newTrackName(const TrackList& tracks, const std::string& type) {
  size_t sameType = 0;
  for (const auto& t : tracks) sameType += t->type == type ? 1 : 0;
  // Example: with no audio track yet, the count is 0 and the name is "音频轨道 1".
  return trackTypeLabel(type) + "轨道 " + std::to_string(sameType + 1);
}

double contentEndOf(const TrackList& tracks) {
  double end = 0;
  for (const auto& t : tracks)
    for (const auto& c : t->clips) end = std::max(end, c->end());
  return end;
}

TrackList defaultTracks() {
  // An empty `extra` object means `to_json` writes only the known members.
  return {std::make_shared<const Track>(Track{"t1", "video", "视频轨道 1", {}, json::object()}),
          std::make_shared<const Track>(Track{"t2", "audio", "音频轨道 1", {}, json::object()})};
}

}  // namespace tavrin

#pragma once
// Track and clip records of the timeline. Records are immutable once made and shared between
// the live state and the undo history: an edit copies only the track and the clips it touches.
// Keys the program does not know are kept as they were read.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

struct Clip {
  std::string id;
  std::string trackId;
  std::string name;  // on text tracks: the caption
  double startTime = 0;  // seconds on the timeline
  double duration = 0;   // seconds on the timeline
  std::string type;      // "video", "audio", "image" or "text"
  std::string src;       // local media URL, remote URL or object URL; may be empty
  std::optional<std::string> color;
  std::optional<std::string> thumbnail;
  std::optional<std::string> shotId;
  std::optional<double> speed;  // 1 when absent
  json extra = json::object();

  double end() const { return startTime + duration; }
  bool operator==(const Clip&) const = default;
};

using ClipPtr = std::shared_ptr<const Clip>;

// Clips are made here only: the reference count lives apart from the clip, so copying a list
// of clips on the app loop does not fight over cache lines with a writer reading the clips.
ClipPtr makeClip(Clip clip);

struct Track {
  std::string id;
  std::string type;  // "video", "audio", "image" or "text"
  std::string name;
  std::vector<ClipPtr> clips;
  json extra = json::object();
};

using TrackPtr = std::shared_ptr<const Track>;
using TrackList = std::vector<TrackPtr>;

void to_json(json& j, const Clip& c);
// Throws json::exception when a known member has the wrong type.
void from_json(const json& j, Clip& c);
void to_json(json& j, const Track& t);
void from_json(const json& j, Track& t);

json tracksToJson(const TrackList& tracks);
// Throws json::exception when the value is not a list of track records.
TrackList tracksFromJson(const json& value);

// The clip with the members of `changes` laid over it (a shallow merge); the id is kept, a
// null member removes an optional one. Throws json::exception, changing nothing, on a member
// of the wrong type.
Clip mergeClip(const Clip& clip, const json& changes);

// A speed change keeps the clip's source time: duration x (old speed / new speed).
json speedChanges(const Clip& clip, double newSpeed);

bool isTrackType(const std::string& type);
// "视频", "音频", "字幕", "图片"; the type itself for anything else.
std::string trackTypeLabel(const std::string& type);
// The lane colour of clips made for a track type.
std::string trackTypeColor(const std::string& type);
// The label + "轨道 " + (tracks of that type + 1): the second subtitle track is 字幕轨道 2.
std::string newTrackName(const TrackList& tracks, const std::string& type);

// Seconds to the end of the last clip on any track; 0 without clips.
double contentEndOf(const TrackList& tracks);

// The two tracks of a new timeline: "t1" video and "t2" audio, both empty.
TrackList defaultTracks();

}  // namespace tavrin

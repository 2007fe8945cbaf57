/*
 * Appends a shot's generated video, given as JSON, as a new clip at the end of the timeline's
 * first video track. It fails before building the clip when the shot has no video URL or the
 * timeline has no video track.
 */
#include "core/pipeline/video_timeline.h"

#include <algorithm>

#include "core/base/error.h"
#include "core/base/json_fields.h"
#include "core/pipeline/video_job.h"
#include "core/timeline/timeline_store.h"

namespace tavrin {

InsertedShotClip insertShotClip(TimelineStore& timeline, const nlohmann::json& shot) {
  const std::string url = textMember(shot, "videoUrl");
  if (url.empty()) throw Error("该分镜还没有视频");
  const auto& tracks = timeline.tracks();
  // Null track entries are skipped, and only the first track typed "video" is used even when there
  // are several.
  auto track = std::find_if(tracks.begin(), tracks.end(), [](const TrackPtr& t) { return t && t->type == "video"; });
  if (track == tracks.end()) throw Error("未找到视频轨道");
  // The new clip starts where the latest-ending clip ends, not after the last one in the list;
  // null clips are skipped, so an empty track gives 0.
  double end = 0;
  for (const ClipPtr& c : (*track)->clips)
    if (c) end = std::max(end, c->end());

  Clip clip;
  auto sequence = shot.find("sequence");
  // A string sequence is used as it is and any other value as its JSON text (3 gives "3"); a
  // missing or null one leaves the name ending in a space.
  const std::string number = sequence == shot.end() || sequence->is_null() ? ""
                             : sequence->is_string()                      ? sequence->get<std::string>()
                                                                          : sequence->dump();
  clip.name = "分镜 " + number;
  clip.startTime = end;
  auto duration = shot.find("duration");
  // Only a positive number is taken; 0, a negative value, a string or no duration all give 5.
  clip.duration = duration != shot.end() && duration->is_number() && duration->get<double>() > 0 ? duration->get<double>() : 5;
  clip.type = "video";
  clip.color = trackTypeColor("video");
  clip.src = url;
  const std::string first = videoFirstFrame(shot);
  if (!first.empty()) clip.thumbnail = first;
  if (auto id = shot.find("id"); id != shot.end() && id->is_string()) clip.shotId = id->get<std::string>();
  // Both names are copied before the clip is moved into addClip, whose return value is the new
  // clip's id.
  const std::string trackName = (*track)->name;
  const std::string clipName = clip.name;
  const std::string clipId = timeline.addClip((*track)->id, std::move(clip));
  return {clipId, clipName, trackName};
}

}  // namespace tavrin

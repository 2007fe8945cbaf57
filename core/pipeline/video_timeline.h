#pragma once
// "插入到时间轴": a shot's clip appended to the first video track of the open project's timeline.
#include <nlohmann/json.hpp>

#include <string>

namespace tavrin {

class TimelineStore;

struct InsertedShotClip {
  std::string clipId;
  std::string clipName;   // "分镜 " + sequence
  std::string trackName;
};

// Appends the shot's clip after the last clip of the first video track (the largest start +
// length; 0 on an empty track): named "分镜 " + sequence, as long as the shot (else 5 s), its
// first frame as the thumbnail, the shot's id. Throws Error "未找到视频轨道" without a video
// track, and "该分镜还没有视频" when the shot has no clip. One undoable edit.
InsertedShotClip insertShotClip(TimelineStore& timeline, const nlohmann::json& shot);

}  // namespace tavrin

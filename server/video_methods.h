#pragma once
// Bridge methods of a shot's clip: video.generate starts a video job and answers its task id at
// once, video.cancel stops it, video.retry, video.restoreHistory and video.insertIntoTimeline
// change the shot or the timeline, video.frameCount and video.options say what the video tab
// shows. (video.analyzeFrames is registered with the frame analysis.)
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/comfyui/mapped_workflow.h"

namespace tavrin {

class RpcRegistry;
class StoryboardStore;
class TimelineStore;
class VideoJobs;

struct VideoMethodsContext {
  std::function<nlohmann::json()> options;  // video.options' answer
  // A ComfyUI video workflow by id (built-in, installed, custom); on the loop.
  std::function<std::optional<MappedWorkflow>(const std::string& id)> findWorkflow;
  // The open project, and the project a chapter belongs to.
  std::function<std::optional<std::string>()> currentProjectId;
  std::function<std::optional<std::string>(const std::string& chapterId)> projectOfChapter;
};

void registerVideoMethods(RpcRegistry& rpc, VideoJobs& jobs, StoryboardStore& storyboard, TimelineStore& timeline,
                          VideoMethodsContext context);

}  // namespace tavrin

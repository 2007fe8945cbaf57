#pragma once
// What one shot's clip is made from and where it comes back from: the request a video job hands
// to a route (a ComfyUI server, the "yunwu" relay or a mapped API workflow), the setup it read
// when it started, and the clip a route answers before the job checks and keeps it.
#include <nlohmann/json.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "core/assets/media_registry.h"
#include "core/base/cancel_token.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/pipeline/image_generation.h"
#include "core/project/api_config.h"

namespace tavrin {

struct VideoRequest {
  std::string text;              // the video prompt
  std::string frontPng;          // the first frame as PNG bytes (at most 1024 px wide)
  std::optional<std::string> backPng;  // the end frame, when the shot has one
  double duration = 5;           // seconds
  std::optional<std::string> negativePrompt;
  std::string workflowId = "ltx2_first_frame";  // the ComfyUI video workflow
  std::string aspectRatio = "16:9";             // the job's project's ratio
  std::string taskId;
  std::optional<std::string> configId;  // the endpoint; nothing: the setting's video endpoint
  std::optional<int64_t> seed;
  std::optional<double> fps;
  std::optional<int64_t> frameCount;
};

// What a video job reads from the stores when it starts and keeps to for its whole run.
struct VideoSetup {
  std::vector<ApiConfig> apiConfigs;
  std::optional<std::string> videoConfigId;
  std::map<std::string, ApiMapping> mappings;  // by function id
  std::optional<ImageProject> project;         // the shot's project
};

// A route's clip before the job keeps it: bytes already fetched, or an address for the job to
// download (never with a key). `cover` is a picture the API workflow route may return.
struct VideoClipSource {
  MediaData clip;
  std::optional<MediaData> cover;
  std::string fileName;  // a suggested bare name ("clip.mp4"); empty: a generated one
};

struct VideoRouteContext {
  const ImageServices& services;  // media registry, task manager, image host, API workflows
  VideoSetup setup;
  CancelToken cancel;
  std::function<void(const std::string& step)> onStep;  // the task's currentStep
  std::function<void(int percent)> onProgress;          // 0–100
};

// The relay route of a "yunwu" endpoint: frames uploaded to the image host, the job created and
// polled until it ends, the endpoint's `timeout`, or cancel. Throws Error with the message to
// show, or CancelledError. Blocks; runs on a job thread.
VideoClipSource runRelayVideo(const ApiConfig& endpoint, const VideoRequest& request, const VideoRouteContext& job);

// The route of the API workflow mapped to "video_generation". Same contract.
VideoClipSource runApiWorkflowVideo(const ApiMapping& mapping, const VideoRequest& request,
                                    const VideoRouteContext& job);

}  // namespace tavrin

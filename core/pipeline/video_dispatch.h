#pragma once
// Which route makes a shot's clip, decided when the job starts: the API workflow mapped to
// "video_generation", else the chosen video endpoint — a ComfyUI server or the "yunwu" relay.
#include <filesystem>
#include <optional>
#include <string>

#include "core/pipeline/video_comfyui.h"
#include "core/pipeline/video_request.h"

namespace tavrin {

struct VideoRoute {
  enum class Kind { apiWorkflow, relay, comfyui };
  Kind kind = Kind::comfyui;
  ApiMapping mapping;  // apiWorkflow
  ApiConfig endpoint;  // relay, comfyui
};

// The route for the endpoint `configId` (else the setup's video endpoint). An endpoint id that
// no endpoint has fails ("视频生成接口不存在或已被删除，请在设置中重新选择"); without any id the
// first ComfyUI endpoint serves, and without one the job cannot start
// ('请在设置中配置并指定"视频生成接口"'). Other providers fail with
// "Unsupported video provider: <provider>". Throws Error.
VideoRoute chooseVideoRoute(const VideoSetup& setup, const std::optional<std::string>& configId);

// What a route made: the ComfyUI route writes the clip into the file it was given, the others
// hand back bytes or an address.
struct RoutedClip {
  std::optional<VideoClipSource> source;
  bool written = false;  // the clip is in the file
  std::string fileName;  // the name the server gave the clip, when it said
};

// Runs the route on a job thread. `comfyFile` is where the ComfyUI route writes the clip.
RoutedClip runVideoRoute(const VideoRoute& route, const VideoRequest& request, const VideoRouteContext& job,
                         const VideoWorkflowFinder& findWorkflow, const std::filesystem::path& comfyFile);

}  // namespace tavrin

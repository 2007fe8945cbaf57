#pragma once
// The ComfyUI route of a shot's clip: the video workflow is looked up (a built-in graph, an
// installed plugin's or a custom one), filled with the request — through its pins when it has
// any, by node id for the built-in LTX and Wan graphs — and run on the endpoint's server by the
// ComfyUI provider, which follows our prompt only and downloads the clip.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/comfyui/comfyui_provider.h"
#include "core/comfyui/mapped_workflow.h"
#include "core/pipeline/video_request.h"

namespace tavrin {

// A stored ComfyUI workflow by id (installed plugins, custom workflows); the built-in video
// workflows are found without it.
using VideoWorkflowFinder = std::function<std::optional<MappedWorkflow>(const std::string& id)>;

struct VideoSize {
  int64_t width = 1280;
  int64_t height = 720;
  bool operator==(const VideoSize&) const = default;
};
// "16:9" 1280×720, "9:16" 720×1280, "1:1" 1024×1024, "4:3" 1024×768, "3:4" 768×1024,
// "21:9" 1536×640, anything else 1280×720.
VideoSize videoSizeOf(const std::string& aspectRatio);

// The workflow `id` (empty: "ltx2_first_frame"), or Error "Workflow <id> not found".
MappedWorkflow findVideoWorkflow(const std::string& id, const VideoWorkflowFinder& find);

// The graph sent for the request: a copy of the workflow's graph with the request's values
// written in. `seed` is used where the request has none. Throws Error with the message to
// show ("ComfyUI Video generation requires a front image.", "Workflow incompatible: missing
// 'easy loadImageBase64' (Node 106)").
json buildVideoGraph(const MappedWorkflow& workflow, const VideoRequest& request, int64_t seed);

// A random seed below 10^14.
int64_t randomVideoSeed();

// Runs the route on a job thread and blocks until the clip is at `saveTo` (a file the caller
// owns; removed on failure). Throws Error with the message to show, or CancelledError.
ComfyVideoResult runComfyUiVideo(const ApiConfig& endpoint, const VideoRequest& request, const VideoRouteContext& job,
                                 const VideoWorkflowFinder& find, const std::filesystem::path& saveTo);

}  // namespace tavrin

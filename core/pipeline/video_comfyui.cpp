/*
 * Builds and runs a ComfyUI video job. findVideoWorkflow resolves the requested id, defaulting to
 * the LTX first-frame workflow, through the caller's finder and then the built-in set.
 * buildVideoGraph copies that workflow's graph and fills it, either through the workflow's pin
 * mappings or, without mappings, by patching fixed node ids of the Wan first-and-last-frame graph
 * or the LTX graph. runComfyUiVideo ties these together, checks cancellation around graph
 * building, and hands the graph to the ComfyUI provider, which reports progress and saves the
 * result.
 */
#include "core/pipeline/video_comfyui.h"

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/pipeline/video_rules.h"

namespace tavrin {

namespace {

// Halves round up and both snaps use this: 120 frames gives 15 × 8 + 1 = 121, and a 720 side gives
// 22.5, rounded to 23, so 23 × 32 + 1 = 737.
int64_t roundHalfUpVideo(double value) { return static_cast<int64_t>(std::floor(value + 0.5)); }

// round(n / 8) × 8 + 1: LTX takes 8k + 1 frames.
int64_t snapToEight(int64_t frames) { return roundHalfUpVideo(static_cast<double>(frames) / 8) * 8 + 1; }

// round(v / 32) × 32 + 1: the LTX resize node's sides.
int64_t snapToThirtyTwo(int64_t side) { return roundHalfUpVideo(static_cast<double>(side) / 32) * 32 + 1; }

// Returns null for an absent or non-object node, which turns every setter for that node into a
// no-op. An existing node's missing or non-object inputs are replaced by an empty object so a key
// can be written.
json* nodeInputs(json& graph, const std::string& nodeId) {
  auto it = graph.find(nodeId);
  if (it == graph.end() || !it->is_object()) return nullptr;
  json& inputs = (*it)["inputs"];
  if (!inputs.is_object()) inputs = json::object();
  return &inputs;
}

// Silently skips nodes the graph lacks; among the fixed ids, only patchLtx's image node is checked
// and reported.
void setInput(json& graph, const std::string& nodeId, const char* key, const json& value) {
  if (json* inputs = nodeInputs(graph, nodeId)) (*inputs)[key] = value;
}

// A whole number stays an integer in the graph (a server validates INT inputs).
json numberValue(double value) {
  // 24.0 becomes 24, while 23.976 stays a double; NaN fails the equality and also stays a double.
  if (std::floor(value) == value && std::abs(value) < 1e15) return static_cast<int64_t>(value);
  return value;
}

// The values both filling paths share, worked out once in buildVideoGraph: the base64 frames, the
// final seed, and the frame count and rate.
struct FilledValues {
  std::string front;
  std::optional<std::string> back;
  int64_t seed = 0;
  VideoFrames frames;
};

void fillPins(json& graph, const std::vector<WorkflowMapping>& mappings, const VideoRequest& request,
              const FilledValues& v) {
  // Width and height come from the request's ratio, and an empty or unknown ratio gives 1280×720.
  const VideoSize size = videoSizeOf(request.aspectRatio);
  // Mappings that name missing nodes are skipped, and unknown pin ids write nothing. The negative
  // prompt and the frames are written only when present, so otherwise the graph keeps its own
  // values.
  for (const WorkflowMapping& m : mappings) {
    json* inputs = nodeInputs(graph, m.nodeId);
    if (!inputs) continue;
    const std::string& pin = m.pinId;
    if (pin == "prompt") {
      (*inputs)[m.inputKey] = request.text;
    } else if (pin == "negative") {
      if (request.negativePrompt) (*inputs)[m.inputKey] = *request.negativePrompt;
    } else if (pin == "seed") {
      (*inputs)[m.inputKey] = v.seed;
    } else if (pin == "first_frame" || pin == "first_frame_base64" || pin == "ref_image") {
      if (!v.front.empty()) (*inputs)[m.inputKey] = v.front;
    } else if (pin == "last_frame" || pin == "last_frame_base64") {
      if (v.back) (*inputs)[m.inputKey] = *v.back;
    } else if (pin == "frame_count") {
      (*inputs)[m.inputKey] = v.frames.count;
    } else if (pin == "fps") {
      (*inputs)[m.inputKey] = numberValue(v.frames.fps);
    } else if (pin == "width") {
      (*inputs)[m.inputKey] = size.width;
    } else if (pin == "height") {
      (*inputs)[m.inputKey] = size.height;
    }
  }
}

// The node ids are fixed for this graph, and setInput skips any the graph lacks.
void patchWan(json& graph, const VideoRequest& request, const FilledValues& v) {
  setInput(graph, "86", "base64_data", v.front);
  if (v.back) setInput(graph, "87", "base64_data", *v.back);
  setInput(graph, "75", "text", request.text);
  if (request.negativePrompt) setInput(graph, "3", "text", *request.negativePrompt);
  setInput(graph, "79", "noise_seed", v.seed);
  setInput(graph, "80", "noise_seed", v.seed);
  setInput(graph, "73", "Number", v.frames.count);
}

// Node 106 must exist because it receives the front frame. The resize node is optional and set
// only when a ratio is given, with its sides snapped to 32k + 1. The frame count is snapped to 8k
// + 1 (121 for 120).
void patchLtx(json& graph, const VideoRequest& request, const FilledValues& v) {
  if (!nodeInputs(graph, "106")) throw Error("Workflow incompatible: missing 'easy loadImageBase64' (Node 106)");
  setInput(graph, "106", "base64_data", v.front);
  setInput(graph, "92:3", "text", request.text);
  if (request.negativePrompt) setInput(graph, "92:4", "text", *request.negativePrompt);
  setInput(graph, "92:67", "noise_seed", v.seed);
  setInput(graph, "92:11", "noise_seed", v.seed);
  if (!request.aspectRatio.empty() && nodeInputs(graph, "102")) {
    const VideoSize size = videoSizeOf(request.aspectRatio);
    setInput(graph, "102", "resize_type.width", snapToThirtyTwo(size.width));
    setInput(graph, "102", "resize_type.height", snapToThirtyTwo(size.height));
  }
  setInput(graph, "92:62", "value", snapToEight(v.frames.count));
}

}  // namespace

// Any ratio not listed, including "16:9" and the empty string, gives 1280×720.
VideoSize videoSizeOf(const std::string& aspectRatio) {
  if (aspectRatio == "9:16") return {720, 1280};
  if (aspectRatio == "1:1") return {1024, 1024};
  if (aspectRatio == "4:3") return {1024, 768};
  if (aspectRatio == "3:4") return {768, 1024};
  if (aspectRatio == "21:9") return {1536, 640};
  return {1280, 720};
}

// One engine per thread, seeded once from random_device, so concurrent jobs share no generator
// state; seeds fall between 0 and 99999999999999 inclusive.
int64_t randomVideoSeed() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, 99999999999999)(engine);
}

// The caller's finder is asked first, so a stored workflow with a built-in id shadows the
// built-in. A built-in found here carries no pin mappings and is patched by node id. A result
// whose graph is not a JSON object is reported as not found.
MappedWorkflow findVideoWorkflow(const std::string& requested, const VideoWorkflowFinder& find) {
  const std::string id = requested.empty() ? kLtxFirstFrameId : requested;
  std::optional<MappedWorkflow> found = find ? find(id) : std::nullopt;
  if (!found) {
    if (auto builtin = findBuiltinVideoWorkflow(id)) {
      MappedWorkflow w;
      w.id = builtin->id;
      w.name = builtin->name;
      w.workflow = std::move(builtin->workflow);
      w.fps = builtin->fps;
      w.formula = builtin->formula;
      found = std::move(w);
    }
  }
  if (!found || !found->workflow.is_object()) throw Error("Workflow " + id + " not found");
  return std::move(*found);
}

json buildVideoGraph(const MappedWorkflow& workflow, const VideoRequest& request, int64_t seed) {
  FilledValues v;
  v.front = request.frontPng.empty() ? std::string() : base64Encode(request.frontPng);
  if (request.backPng && !request.backPng->empty()) v.back = base64Encode(*request.backPng);
  // An explicit request seed wins over the random one passed in.
  v.seed = request.seed.value_or(seed);
  // The workflow's own frame plan comes first; a positive request frame rate and any request frame
  // count then override its parts independently.
  v.frames = videoFrames(workflow.id, &workflow, request.duration);
  if (request.fps && *request.fps > 0) v.frames.fps = *request.fps;
  if (request.frameCount) v.frames.count = *request.frameCount;
  log::info(fmt::format("[VideoGen] Final Frame Count Calculated: {}", v.frames.count));

  json graph = workflow.workflow;  // a copy: the stored graph never changes
  // Pin-mapped workflows take the generic path and are never checked for a front image; only the
  // fixed-id paths below require one.
  if (workflow.mappings && !workflow.mappings->empty()) {
    fillPins(graph, *workflow.mappings, request, v);
    return graph;
  }
  if (v.front.empty()) throw Error("ComfyUI Video generation requires a front image.");
  // The Wan graph loads its end frame unconditionally: sent without one, the server fails the
  // run after queueing it. Say so before anything is sent.
  if (workflow.id == kWanFirstLastFrameId && !v.back)
    throw Error(workflow.name + " 需要尾帧：请先为分镜生成或设置尾帧画面，或换用只需首帧的视频工作流");
  // Any workflow id other than Wan's is patched as LTX, which throws when the graph lacks the LTX
  // image node.
  if (workflow.id == kWanFirstLastFrameId) patchWan(graph, request, v);
  else patchLtx(graph, request, v);
  return graph;
}

ComfyVideoResult runComfyUiVideo(const ApiConfig& endpoint, const VideoRequest& request, const VideoRouteContext& job,
                                 const VideoWorkflowFinder& find, const std::filesystem::path& saveTo) {
  // Checked again after building, so a cancel during lookup or encoding stops the job before a
  // provider is created.
  job.cancel.throwIfCancelled();
  const MappedWorkflow workflow = findVideoWorkflow(request.workflowId, find);
  const json graph = buildVideoGraph(workflow, request, randomVideoSeed());
  job.cancel.throwIfCancelled();
  // The provider factory is optional in the services; without it the job fails before connecting.
  if (!job.services.comfyProvider) throw Error("ComfyUI is not available");
  const std::shared_ptr<ComfyUIProvider> provider = job.services.comfyProvider(endpoint);
  log::info("[ComfyUI] Connecting WebSocket: " + provider->server() + "/ws");
  ComfyRunCallbacks callbacks;
  callbacks.onProgress = job.onProgress;
  // A cancellation from the provider is logged with the task id and rethrown as a fresh
  // CancelledError carrying "Cancelled"; other errors pass through unchanged.
  try {
    return provider->generateVideo({graph, saveTo}, std::move(callbacks), job.cancel);
  } catch (const CancelledError&) {
    log::info("[ComfyUI] Task " + request.taskId + " cancelled.");
    throw CancelledError("Cancelled");
  }
}

}  // namespace tavrin

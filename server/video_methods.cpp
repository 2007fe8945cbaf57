/*
 * Registers the video.* RPC methods, each turning JSON params into one call on VideoJobs,
 * StoryboardStore or TimelineStore. The helpers read optional ids and numbers, treating an absent
 * or null member as unset and throwing InvalidParams for a wrong type. Every method but
 * restoreHistory runs on the loop; restoreHistory runs as a job. The lambdas hold references to
 * jobs, storyboard and timeline, so those must outlive the registry's use of them.
 */
#include "server/video_methods.h"

#include "core/base/error.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/storyboard_store.h"
#include "core/pipeline/video_job.h"
#include "core/pipeline/video_rules.h"
#include "core/pipeline/video_timeline.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

std::optional<std::string> videoOptionalId(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::nullopt;
  // requireString refuses a non-string, and an empty string counts as no id, the same as null.
  const std::string id = requireString(params, name);
  return id.empty() ? std::nullopt : std::optional(id);
}

std::optional<double> videoOptionalNumber(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw InvalidParams(std::string("Parameter ") + name + " must be a number");
  return it->get<double>();
}

VideoGeneration videoGenerationOf(const json& p) {
  VideoGeneration g;
  g.chapterId = requireString(p, "chapterId");
  g.shotId = requireString(p, "shotId");
  g.configId = videoOptionalId(p, "configId");
  g.workflowId = videoOptionalId(p, "workflowId");
  // Presence alone decides here: a prompt given as an empty string is kept, unlike an empty id.
  if (p.contains("prompt")) g.prompt = requireString(p, "prompt");
  if (p.contains("negativePrompt")) g.negativePrompt = requireString(p, "negativePrompt");
  g.duration = videoOptionalNumber(p, "duration");
  return g;
}

const json& requireShot(const StoryboardStore& storyboard, const json& p) {
  const std::string shotId = requireString(p, "shotId");
  const json* shot = findShot(storyboard, requireString(p, "chapterId"), shotId);
  if (!shot) throw Error("找不到分镜: " + shotId);
  return *shot;
}

}  // namespace

void registerVideoMethods(RpcRegistry& rpc, VideoJobs& jobs, StoryboardStore& storyboard, TimelineStore& timeline,
                          VideoMethodsContext context) {
  rpc.addLoop("video.generate", [&jobs](const json& p) { return json{{"taskId", jobs.generate(videoGenerationOf(p))}}; });
  rpc.addLoop("video.cancel", [&jobs](const json& p) {
    return json{{"cancelled", jobs.cancel(requireString(p, "chapterId"), requireString(p, "shotId"))}};
  });
  rpc.addLoop("video.retry", [&storyboard](const json& p) {
    // The lookup only makes an unknown shot fail before anything is written. The update then sets
    // the status to pending and videoError to null.
    requireShot(storyboard, p);
    storyboard.updateShot(requireString(p, "chapterId"), requireString(p, "shotId"),
                          {{"videoStatus", "pending"}, {"videoError", nullptr}});
    return json::object();
  });
  // The clip is measured off the loop.
  rpc.addJob("video.restoreHistory", [&jobs](const json& p, const CancelToken&) {
    // The cancel token is not passed on, so restoreHistory cannot observe it.
    return json{{"videoUrl", jobs.restoreHistory(requireString(p, "chapterId"), requireString(p, "shotId"),
                                                 requireString(p, "url"))}};
  });
  rpc.addLoop("video.insertIntoTimeline", [&storyboard, &timeline, context](const json& p) {
    const json& shot = requireShot(storyboard, p);
    // A missing callback counts as an unknown project, so insertion is refused.
    const auto owner = context.projectOfChapter ? context.projectOfChapter(requireString(p, "chapterId")) : std::nullopt;
    const auto open = context.currentProjectId ? context.currentProjectId() : std::nullopt;
    // Refused unless both projects are known and equal. An unknown owner fails even when no
    // project is open. A known owner with nothing open fails too, because an engaged optional
    // never equals nullopt.
    if (!owner || owner != open) throw Error("分镜所在的项目未打开，无法添加到时间轴");
    const InsertedShotClip added = insertShotClip(timeline, shot);
    return json{{"clipId", added.clipId}, {"clipName", added.clipName}, {"trackName", added.trackName}};
  });
  rpc.addLoop("video.frameCount", [context](const json& p) {
    // A null, absent or empty workflowId falls back to kLtxFirstFrameId. An id findWorkflow
    // doesn't know reaches videoFrames as a nullptr workflow.
    const std::string id = videoOptionalId(p, "workflowId").value_or(kLtxFirstFrameId);
    const double seconds = videoOptionalNumber(p, "seconds").value_or(0);
    const std::optional<MappedWorkflow> workflow = context.findWorkflow ? context.findWorkflow(id) : std::nullopt;
    // &*workflow points into the local optional, which lives until videoFrames returns.
    const VideoFrames frames = videoFrames(id, workflow ? &*workflow : nullptr, seconds);
    return json{{"count", frames.count}, {"fps", frames.fps}};
  });
  // Only the options callback is captured, by init-capture, rather than a copy of the whole
  // context.
  rpc.addLoop("video.options", [options = context.options](const json&) { return options(); });
}

}  // namespace tavrin

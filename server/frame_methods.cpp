/*
 * Parses frame parameters from JSON-RPC calls and registers the frames.* methods. They forward to
 * FrameJobs for generation and to FrameOperations for setting, restoring and clearing a frame's
 * image. Most methods run on the loop. frames.setImage runs as a job so an upload can be read off
 * the loop, and it returns to the loop through invokeOnLoop for sources that only change records.
 * frames.options answers whatever the supplied callback builds.
 */
#include "server/frame_methods.h"

#include "core/base/scheduler.h"
#include "core/pipeline/frame_job.h"
#include "core/pipeline/frame_operations.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

Frame requireFrame(const json& params) {
  const auto frame = parseFrame(requireString(params, "frame"));
  // Only "start" and "end" parse; anything else, such as "middle" or "both", is invalid params.
  if (!frame) throw InvalidParams("Parameter frame must be \"start\" or \"end\"");
  return *frame;
}

FrameRef requireTarget(const json& params) {
  return {requireString(params, "chapterId"), requireString(params, "shotId"), requireFrame(params)};
}

std::optional<std::string> optionalId(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::nullopt;
  const std::string id = requireString(params, name);
  // An empty id is treated like an absent one, so "" and null both leave the field unset.
  return id.empty() ? std::nullopt : std::optional(id);
}

FrameGeneration generationOf(const json& p) {
  FrameGeneration g;
  g.chapterId = requireString(p, "chapterId");
  g.shotId = requireString(p, "shotId");
  g.frame = requireFrame(p);
  g.prompt = optionalString(p, "prompt");
  // seed and steps are set only when present; a present non-integer such as "7" is refused by
  // requireInt.
  if (p.contains("seed")) g.seed = requireInt(p, "seed");
  if (p.contains("steps")) g.steps = requireInt(p, "steps");
  if (p.contains("denoise")) g.denoise = requireMember(p, "denoise").get<double>();
  g.configId = optionalId(p, "configId");
  g.workflowId = optionalId(p, "workflowId");
  g.ignoreStartFrame = optionalBool(p, "ignoreStartFrame");
  return g;
}

}  // namespace

void registerFrameMethods(RpcRegistry& rpc, Scheduler& loop, FrameJobs& jobs, FrameOperations& operations,
                          std::function<json()> options) {
  rpc.addLoop("frames.generate", [&jobs](const json& p) { return json{{"taskId", jobs.generate(generationOf(p))}}; });
  // An upload is read and moved on the job pool; the other sources are records on the loop.
  rpc.addJob("frames.setImage", [&loop, &operations](const json& p, const CancelToken& cancel) {
    const FrameRef target = requireTarget(p);
    const json& source = requireObject(p, "source");
    // Both keys or none are refused here. With one key, the branches below choose by its name, and
    // a single unknown key falls to the last branch, where requireObject(source, "shot") decides.
    if (source.size() != 1) throw InvalidParams("Parameter source must name exactly one of upload, resourceId, assetId, shot");
    std::string url;
    if (source.contains("upload")) {
      const json& upload = requireObject(source, "upload");
      // The upload is read and moved on the job thread, and the cancel token is passed through.
      url = operations.setFromUpload(target, requireString(upload, "path"), requireString(upload, "name"), cancel);
    } else if (source.contains("resourceId")) {
      const std::string id = requireString(source, "resourceId");
      // Resource, asset and shot sources change records, so they run on the loop. invokeOnLoop
      // returns the loop's result to this job, which is why the lambdas can capture locals by
      // reference.
      url = invokeOnLoop(loop, [&] { return operations.setFromResource(target, id); });
    } else if (source.contains("assetId")) {
      const std::string id = requireString(source, "assetId");
      url = invokeOnLoop(loop, [&] { return operations.setFromAsset(target, id); });
    } else {
      const json& shot = requireObject(source, "shot");
      const std::string chapterId = requireString(shot, "chapterId");
      const std::string shotId = requireString(shot, "shotId");
      url = invokeOnLoop(loop, [&] { return operations.setFromShot(target, chapterId, shotId); });
    }
    return json{{"imageUrl", url}};
  });
  rpc.addLoop("frames.restoreHistory", [&operations](const json& p) {
    return json{{"imageUrl", operations.restoreHistory(requireTarget(p), requireString(p, "url"))}};
  });
  rpc.addLoop("frames.clearHistory", [&operations](const json& p) {
    operations.clearHistory(requireTarget(p));
    return json::object();
  });
  // The callback is moved into the handler and called again on every request.
  rpc.addLoop("frames.options", [options = std::move(options)](const json&) { return options(); });
}

}  // namespace tavrin

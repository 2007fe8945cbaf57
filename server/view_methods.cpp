/*
 * Registers the assets.* picture-generation RPC methods on the loop. Each builds a ViewGeneration,
 * SceneGeneration or CreationGeneration from the params and answers {taskId} from ViewJobs. Shape
 * errors throw InvalidParams before ViewJobs is asked for anything. The lambdas hold jobs by
 * reference, so it must outlive the registry's use of them.
 */
#include "server/view_methods.h"

#include "core/pipeline/view_jobs.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// An absent, null or empty id all mean no id. requireString refuses any other non-string.
std::optional<std::string> optionalId(const json& params, const char* name) {
  auto it = params.find(name);
  if (it == params.end() || it->is_null()) return std::nullopt;
  const std::string id = requireString(params, name);
  return id.empty() ? std::nullopt : std::optional(id);
}

ViewGeneration viewsOf(const json& p, std::optional<CharacterView> view) {
  ViewGeneration g;
  g.characterId = requireString(p, "characterId");
  g.view = view;
  g.configId = optionalId(p, "configId");
  g.workflowId = optionalId(p, "workflowId");
  g.sideBackWorkflowId = optionalId(p, "sideBackWorkflowId");
  return g;
}

CharacterView requireView(const json& p) {
  const auto view = parseCharacterView(requireString(p, "view"));
  if (!view) throw InvalidParams("Parameter view must be \"front\", \"side\" or \"back\"");
  return *view;
}

CreationReference referenceOf(const json& ref) {
  // Allows exactly one member, or exactly assetId with assetType. {resourceId, upload} has two
  // members but no assetId, so it is refused.
  if (ref.size() != 1 && !(ref.size() == 2 && ref.contains("assetId") && ref.contains("assetType")))
    throw InvalidParams("Parameter reference must be one of {resourceId}, {assetId, assetType}, {upload}");
  CreationReference r;
  if (ref.contains("resourceId")) {
    r.resourceId = requireString(ref, "resourceId");
  } else if (ref.contains("assetId")) {
    r.assetId = requireString(ref, "assetId");
    r.assetType = requireString(ref, "assetType");
    if (r.assetType != "character" && r.assetType != "scene")
      throw InvalidParams("Parameter assetType must be \"character\" or \"scene\"");
  } else {
    // A single member that is neither resourceId nor assetId lands here and must be an upload
    // object.
    const json& upload = requireObject(ref, "upload");
    r.uploadPath = requireString(upload, "path");
    r.uploadName = requireString(upload, "name");
  }
  return r;
}

CreationGeneration creationOf(const json& p) {
  CreationGeneration g;
  g.type = requireString(p, "type");
  if (g.type != "character" && g.type != "scene") throw InvalidParams("Parameter type must be \"character\" or \"scene\"");
  g.prompt = requireString(p, "prompt");
  // The swap comes before width and height are read, so explicit sizes still win over the scene
  // default.
  if (g.type == "scene") std::swap(g.width, g.height);  // 1280 x 720 unless told
  if (p.contains("width")) g.width = requireInt(p, "width");
  if (p.contains("height")) g.height = requireInt(p, "height");
  if (p.contains("steps")) g.steps = requireInt(p, "steps");
  if (p.contains("denoise")) g.denoise = requireMember(p, "denoise").get<double>();
  if (p.contains("seed")) g.seed = requireInt(p, "seed");
  g.configId = optionalId(p, "configId");
  g.workflowId = optionalId(p, "workflowId");
  // A null reference is treated as absent; any other value must be an object.
  if (auto it = p.find("reference"); it != p.end() && !it->is_null()) g.reference = referenceOf(requireObject(p, "reference"));
  return g;
}

json taskAnswer(const std::string& taskId) { return json{{"taskId", taskId}}; }

}  // namespace

void registerViewMethods(RpcRegistry& rpc, ViewJobs& jobs) {
  rpc.addLoop("assets.generateView", [&jobs](const json& p) {
    return taskAnswer(jobs.generateView(viewsOf(p, requireView(p))));
  });
  rpc.addLoop("assets.generateAllViews", [&jobs](const json& p) {
    // Without a view, one job covers every view of the character.
    return taskAnswer(jobs.generateView(viewsOf(p, std::nullopt)));
  });
  rpc.addLoop("assets.generateSceneImage", [&jobs](const json& p) {
    SceneGeneration g;
    g.sceneId = requireString(p, "sceneId");
    g.configId = optionalId(p, "configId");
    g.workflowId = optionalId(p, "workflowId");
    return taskAnswer(jobs.generateSceneImage(g));
  });
  rpc.addLoop("assets.generateCreationImage", [&jobs](const json& p) {
    return taskAnswer(jobs.generateCreationImage(creationOf(p)));
  });
}

}  // namespace tavrin

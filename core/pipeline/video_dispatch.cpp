/*
 * Picks how a shot's clip is made, then runs that choice. chooseVideoRoute settles the route once
 * from the setup: an API workflow mapped to "video_generation" wins outright. Otherwise it uses
 * the endpoint with the call's id, else the setup's id, else the first ComfyUI endpoint.
 * runVideoRoute then hands the request to the runner for that route's kind.
 */
#include "core/pipeline/video_dispatch.h"

#include "core/base/error.h"
#include "core/base/log.h"

namespace tavrin {

VideoRoute chooseVideoRoute(const VideoSetup& setup, const std::optional<std::string>& configId) {
  VideoRoute route;
  // A mapping that does not take over falls through to the endpoint choice; the tests show this
  // with a disabled mapping.
  if (auto it = setup.mappings.find("video_generation"); it != setup.mappings.end() && it->second.takesOver()) {
    log::info("[VideoGeneration] Using API Designer Workflow: " + it->second.apiId);
    route.kind = VideoRoute::Kind::apiWorkflow;
    route.mapping = it->second;
    return route;
  }
  std::optional<std::string> id = configId && !configId->empty() ? configId : setup.videoConfigId;
  // An empty setting counts as no choice, so it falls back to the first ComfyUI endpoint instead
  // of failing the lookup.
  if (id && id->empty()) id.reset();
  const ApiConfig* endpoint = nullptr;
  if (id) {
    // The loop does not stop at a match, so when ids repeat the last endpoint with that id is
    // taken.
    for (const auto& c : setup.apiConfigs)
      if (c.id == *id) endpoint = &c;
    if (!endpoint) {
      log::warn("Video generation config missing: " + *id);
      throw Error("视频生成接口不存在或已被删除，请在设置中重新选择\"视频生成接口\"");
    }
  } else {
    for (const auto& c : setup.apiConfigs) {
      if (c.provider == "comfyui") {
        endpoint = &c;
        break;
      }
    }
    if (!endpoint) throw Error("请在设置中配置并指定\"视频生成接口\"");
  }
  route.endpoint = *endpoint;
  if (endpoint->provider == "yunwu") route.kind = VideoRoute::Kind::relay;
  else if (endpoint->provider == "comfyui") route.kind = VideoRoute::Kind::comfyui;
  else throw Error("Unsupported video provider: " + endpoint->provider);
  return route;
}

RoutedClip runVideoRoute(const VideoRoute& route, const VideoRequest& request, const VideoRouteContext& job,
                         const VideoWorkflowFinder& findWorkflow, const std::filesystem::path& comfyFile) {
  RoutedClip clip;
  switch (route.kind) {
    case VideoRoute::Kind::apiWorkflow:
      clip.source = runApiWorkflowVideo(route.mapping, request, job);
      clip.fileName = clip.source->fileName;
      break;
    case VideoRoute::Kind::relay:
      clip.source = runRelayVideo(route.endpoint, request, job);
      clip.fileName = clip.source->fileName;
      break;
    case VideoRoute::Kind::comfyui: {
      const ComfyVideoResult result = runComfyUiVideo(route.endpoint, request, job, findWorkflow, comfyFile);
      // The ComfyUI runner leaves source empty because the clip is already in comfyFile.
      clip.written = true;
      clip.fileName = result.file.filename;
      break;
    }
  }
  return clip;
}

}  // namespace tavrin

/*
 * Builds the requests for a character's side and back views and picks the endpoint that receives
 * them. The front view and, for the back, the side view go to the chosen endpoint in one of three
 * forms: a chosen ComfyUI workflow, a generated camera-angle graph, or plain base64 fields for any
 * other provider. The request then passes through the shared image pipeline with a copy of the
 * job's setup that has its function mappings and project style removed. The name helpers turn
 * views into text and back.
 */
#include "core/pipeline/view_generation.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/pipeline/angle_prompt.h"

namespace tavrin {

namespace {

constexpr const char* kNoSideEndpoint = "请在设置中指定\"角色侧视图\"或\"图生图接口\"以获取认证信息";
constexpr const char* kNoBackEndpoint = "请在设置中指定\"角色背视图\"或\"图生图接口\"以获取认证信息";

// Each view's own wording, which characterViewPrompt puts between the user's prompt and the shared
// full-body words.
const char* viewSuffix(CharacterView view) {
  switch (view) {
    case CharacterView::front: return "正面视图, 面朝镜头, 双眼注视前方, 五官清晰, (白背景:1.3)";
    case CharacterView::side: return "侧面视图, 90度侧面, 面朝左侧, 能够看到侧脸轮廓, (白背景:1.5)";
    case CharacterView::back: return "背面视图, 背对镜头, 能够看到背部细节, 不露脸, (白背景:1.5)";
  }
  return "";
}

// A missing or empty id matches nothing, so a setting left blank lets the search move on to the
// next candidate.
const ApiConfig* findEndpoint(const ImageSetup& setup, const std::optional<std::string>& id) {
  if (!id || id->empty()) return nullptr;
  for (const auto& c : setup.apiConfigs)
    if (c.id == *id) return &c;
  return nullptr;
}

}  // namespace

// These names are the only texts parseCharacterView accepts, so renaming one changes what it
// parses.
const char* characterViewName(CharacterView view) {
  switch (view) {
    case CharacterView::front: return "front";
    case CharacterView::side: return "side";
    case CharacterView::back: return "back";
  }
  return "";
}

std::optional<CharacterView> parseCharacterView(const std::string& text) {
  // The comparison is exact: "Side" or " side" gives nullopt.
  for (CharacterView v : {CharacterView::front, CharacterView::side, CharacterView::back})
    if (text == characterViewName(v)) return v;
  return std::nullopt;
}

std::string characterViewPrompt(const std::string& prompt, CharacterView view) {
  return prompt + ", " + viewSuffix(view) + ", 全身照, 站立姿势";
}

const ApiConfig& chooseViewEndpoint(CharacterView view, const std::optional<std::string>& configId,
                                    const ImageSetup& setup, const ViewEndpoints& endpoints) {
  // Any view other than side reads the back-view setting and gets the back-view error message.
  const bool side = view == CharacterView::side;
  // The candidates are tried in this order, and the first id that names an existing endpoint wins;
  // an id naming a deleted endpoint is passed over silently.
  for (const auto& id : {configId, side ? endpoints.sideViewConfigId : endpoints.backViewConfigId,
                         endpoints.imageConfigId, setup.defaultComfyUiImageConfigId})
    if (const ApiConfig* found = findEndpoint(setup, id)) return *found;
  throw Error(side ? kNoSideEndpoint : kNoBackEndpoint);
}

ImageResult runSideBackGeneration(const SideBackRequest& r, const ViewEndpoints& endpoints,
                                  const ImageJobContext& job) {
  const bool side = r.view == CharacterView::side;
  try {
    const ApiConfig& endpoint = chooseViewEndpoint(r.view, r.configId, job.setup, endpoints);

    // Side and back views are no function of the catalogue (no API workflow takes them over)
    // and send their own prompt, without the project's style.
    ImageJobContext viewJob{job.services, job.setup, job.cancel, job.onStep, ownAddressWebhookRequestFor};
    // viewJob holds its own copy of the setup, so clearing the mappings and the style prompt
    // leaves the caller's job untouched.
    viewJob.setup.mappings.clear();
    if (viewJob.setup.project) viewJob.setup.project->stylePrompt.clear();

    json request = {{"text", r.text},       {"seed", r.seed},     {"steps", r.steps},
                    {"denoise", r.denoise}, {"width", r.width},   {"height", r.height},
                    {"taskId", r.taskId},   {"configId", endpoint.id}};
    // A request's configId is always the resolved endpoint, so the pipeline sends it there rather
    // than making its own choice.
    if (endpoint.provider == "comfyui") {
      if (r.workflowId && !r.workflowId->empty()) {
        // The workflow's pins take the pictures the provider uploads: the front view as the
        // main (character) picture, the side view as the second one.
        request["workflowId"] = *r.workflowId;
        request["characterBase64"] = r.frontBase64;
        // Only the back view sends a second picture; a side request carries the front view alone.
        if (!side) request["sceneBase64"] = r.sideBase64;
      } else {
        // The horizontal angle is 270 for the side and 180 for the back, with a vertical angle of
        // 0; the same angle feeds both the prompt and the graph parameters.
        const double horizontal = side ? 270 : 180;
        AngleParams angle;
        angle.imageBase64 = r.frontBase64;
        angle.prompt = buildAnglePrompt(horizontal, 0, 1);
        angle.horizontal = horizontal;
        angle.vertical = 0;
        angle.seed = r.seed;
        angle.steps = r.steps;
        angle.denoise = r.denoise;
        request["workflowOverride"] = buildAngleGraph(AngleWorkflow::qwen, angle);
      }
    } else {
      request["frontBase64"] = r.frontBase64;
      if (!side) request["sideBase64"] = r.sideBase64;
    }
    return runImageGeneration(request, viewJob);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::error(std::string(side ? "Side" : "Back") + " View Generation failed: " + e.what());
    throw;
  }
}

}  // namespace tavrin

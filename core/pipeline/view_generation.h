#pragma once
// A character's side and back views, made from its front view (and, for the back, its side
// view). The endpoint is the one chosen for the view; on a ComfyUI server the camera-angle
// graph turns the front view (270° for the side, 180° for the back) unless an image-to-image
// workflow was chosen, which receives the front view through its `input_image` /
// `input_image_base64` pins and the side view through `image_2`; any other endpoint gets a
// multipart form with `frontBase64` and `sideBase64`. The picture is checked and saved into the
// job's project like every other image result. Blocks; runs on a job thread.
#include <cstdint>
#include <optional>
#include <string>

#include "core/pipeline/image_generation.h"

namespace tavrin {

enum class CharacterView { front, side, back };

// "front", "side", "back".
const char* characterViewName(CharacterView view);
std::optional<CharacterView> parseCharacterView(const std::string& text);

// The prompt sent for a view: the user's prompt, the view's own words, "全身照, 站立姿势".
std::string characterViewPrompt(const std::string& prompt, CharacterView view);

// The endpoints the settings name for views, read with the job's setup.
struct ViewEndpoints {
  std::optional<std::string> sideViewConfigId;
  std::optional<std::string> backViewConfigId;
  std::optional<std::string> imageConfigId;
};

struct SideBackRequest {
  CharacterView view = CharacterView::side;  // side or back
  std::string text;         // the view's prompt
  std::string frontBase64;  // bare base64 PNG
  std::string sideBase64;   // the back view only
  int64_t seed = 0;         // never -1: the caller draws one
  int64_t steps = 20;
  double denoise = 1;
  int64_t width = 720;
  int64_t height = 1280;
  std::string taskId;
  std::optional<std::string> configId;
  std::optional<std::string> workflowId;  // an image-to-image workflow; nothing: the angle graph
};

// The endpoint for a view: the request's, else the view's setting, else the image setting,
// else the default ComfyUI image endpoint; the first of these that names an endpoint. Throws
// Error naming the settings to fill in when none does.
const ApiConfig& chooseViewEndpoint(CharacterView view, const std::optional<std::string>& configId,
                                    const ImageSetup& setup, const ViewEndpoints& endpoints);

// Throws Error with the message to show, or CancelledError.
ImageResult runSideBackGeneration(const SideBackRequest& request, const ViewEndpoints& endpoints,
                                  const ImageJobContext& job);

}  // namespace tavrin

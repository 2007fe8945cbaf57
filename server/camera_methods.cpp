/*
 * Parses JSON-RPC parameters for a frame's camera and registers three loop methods that apply a
 * setting, a relative turn or a reset through the storyboard store. Each answers the resulting
 * setting as JSON. cameraTarget builds the frame reference, and optionalNumber with cameraChange
 * build the change. Every call parses its arguments fully before the store function is called, so
 * a parse error throws InvalidParams and the store is never reached.
 */
#include "server/camera_methods.h"

#include <cmath>

#include "core/pipeline/frame_camera.h"
#include "core/pipeline/storyboard_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

FrameRef cameraTarget(const json& p) {
  const auto frame = parseFrame(requireString(p, "frame"));
  if (!frame) throw InvalidParams("Parameter frame must be \"start\" or \"end\"");
  return {requireString(p, "chapterId"), requireString(p, "shotId"), *frame};
}

std::optional<double> optionalNumber(const json& p, const char* name) {
  auto it = p.find(name);
  // An absent or null member leaves that axis unset in the change; only a present value that is
  // not a number is an error.
  if (it == p.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw InvalidParams(std::string("Parameter ") + name + " must be a number");
  const double value = it->get<double>();
  // NaN and infinity still pass is_number, so they are refused here.
  if (!std::isfinite(value)) throw InvalidParams(std::string("Parameter ") + name + " must be a finite number");
  return value;
}

CameraChange cameraChange(const json& p) {
  CameraChange change{optionalNumber(p, "horizontal"), optionalNumber(p, "vertical"), optionalNumber(p, "zoom"), {}};
  // enable stays empty unless the key is sent.
  if (p.contains("enable")) change.enable = requireBool(p, "enable");
  return change;
}

}  // namespace

void registerCameraMethods(RpcRegistry& rpc, StoryboardStore& storyboard) {
  rpc.addLoop("frames.setCamera", [&storyboard](const json& p) {
    // The axes come from the nested "camera" object, while the frame target comes from the
    // top-level params.
    return cameraJson(setFrameCamera(storyboard, cameraTarget(p), cameraChange(requireObject(p, "camera"))));
  });
  rpc.addLoop("frames.turnCamera", [&storyboard](const json& p) {
    CameraChange turn = cameraChange(p);
    // A turn never switches the camera on or off: any "enable" sent is dropped, so only the three
    // numbers reach turnFrameCamera.
    turn.enable.reset();
    return cameraJson(turnFrameCamera(storyboard, cameraTarget(p), turn));
  });
  rpc.addLoop("frames.resetCamera", [&storyboard](const json& p) {
    return cameraJson(resetFrameCamera(storyboard, cameraTarget(p)));
  });
}

}  // namespace tavrin

/*
 * Reads, edits and stores the camera setting of one frame of a shot. Each entry point finds the
 * shot, starts from the setting stored in the frame's camera field (defaults when the field is
 * missing), applies a change, normalizes the result and writes it as a coalesced update only when
 * its JSON differs from what is stored.
 */
#include "core/pipeline/frame_camera.h"

#include <algorithm>
#include <cmath>

#include "core/base/error.h"
#include "core/pipeline/storyboard_store.h"

namespace tavrin {

namespace {

double wrapDegrees(double degrees) {
  // fmod keeps the sign, so -30 becomes 330, while 720 becomes 0.
  double h = std::fmod(degrees, 360.0);
  return h < 0 ? h + 360.0 : h;
}

// Non-object entries are skipped. Throws Error when no shot in the chapter has the id.
const json& shotOf(const StoryboardStore& storyboard, const FrameRef& target) {
  for (const auto& shot : storyboard.chapterShots(target.chapterId)) {
    if (!shot.is_object()) continue;
    auto id = shot.find("id");
    if (id != shot.end() && id->is_string() && id->get_ref<const std::string&>() == target.shotId) return shot;
  }
  throw Error("找不到分镜: " + target.shotId);
}

CameraSetting currentCamera(const json& shot, Frame frame) {
  auto it = shot.find(frameFields(frame).camera);
  return it != shot.end() ? cameraSettingOf(*it) : CameraSetting{};
}

CameraSetting storeCamera(StoryboardStore& storyboard, const FrameRef& target, const json& shot, CameraSetting setting) {
  setting = normalizedCamera(setting);
  json value = cameraJson(setting);
  const char* field = frameFields(target.frame).camera;
  // Skips the write when the stored JSON already equals the new value. The normalized setting is
  // returned either way.
  if (auto it = shot.find(field); it == shot.end() || *it != value)
    storyboard.updateShot(target.chapterId, target.shotId, {{field, std::move(value)}},
                          StoryboardStore::FileWrite::coalesced);
  return setting;
}

}  // namespace

CameraSetting normalizedCamera(CameraSetting s) {
  s.horizontal = std::round(s.horizontal);
  // Wraps only outside 0..360, so 360 stays 360 while 370 becomes 10.
  if (s.horizontal < 0 || s.horizontal > 360) s.horizontal = wrapDegrees(s.horizontal);
  s.vertical = std::clamp(std::round(s.vertical), -30.0, 90.0);
  // Zoom is clamped to 0..10 and rounded to one decimal, so 3.46 becomes 3.5 and 12 becomes 10.
  s.zoom = std::round(std::clamp(s.zoom, 0.0, 10.0) * 10.0) / 10.0;
  return s;
}

json cameraJson(const CameraSetting& s) {
  // Storing as integers loses nothing because normalizedCamera has already rounded both angles.
  return {{"horizontal", static_cast<int64_t>(s.horizontal)},
          {"vertical", static_cast<int64_t>(s.vertical)},
          {"zoom", s.zoom},
          {"enable", s.enable}};
}

// Absolute edit: each given field replaces the stored one, and storeCamera normalizes the result.
CameraSetting setFrameCamera(StoryboardStore& storyboard, const FrameRef& target, const CameraChange& change) {
  const json& shot = shotOf(storyboard, target);
  CameraSetting s = currentCamera(shot, target.frame);
  if (change.horizontal) s.horizontal = *change.horizontal;
  if (change.vertical) s.vertical = *change.vertical;
  if (change.zoom) s.zoom = *change.zoom;
  if (change.enable) s.enable = *change.enable;
  return storeCamera(storyboard, target, shot, s);
}

// Relative edit. Horizontal wraps after adding, so 350 plus 20 gives 10. Vertical and zoom are
// clamped later by storeCamera, so vertical 80 plus 20 stores 90. turn.enable is not read.
CameraSetting turnFrameCamera(StoryboardStore& storyboard, const FrameRef& target, const CameraChange& turn) {
  const json& shot = shotOf(storyboard, target);
  CameraSetting s = normalizedCamera(currentCamera(shot, target.frame));
  if (turn.horizontal) s.horizontal = wrapDegrees(std::round(s.horizontal + *turn.horizontal));
  if (turn.vertical) s.vertical += *turn.vertical;
  if (turn.zoom) s.zoom += *turn.zoom;
  return storeCamera(storyboard, target, shot, s);
}

CameraSetting resetFrameCamera(StoryboardStore& storyboard, const FrameRef& target) {
  const json& shot = shotOf(storyboard, target);
  // The fixed default goes through the same normalization and unchanged-value check as any other
  // edit.
  return storeCamera(storyboard, target, shot, CameraSetting{0, 0, 5, true});
}

}  // namespace tavrin

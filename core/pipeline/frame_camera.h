#pragma once
// The camera dialog's changes to a frame's camera setting (`startFrameCamera`/`endFrameCamera`):
// values set by the sliders, presets and switch, turns by a drag or Ctrl+wheel, and the reset.
// The core keeps the setting's ranges: horizontal whole degrees 0..360 (a turn goes round
// modulo 360), vertical whole degrees −30..90, zoom 0..10 with one decimal. A drag sends many
// changes a second, so the shot changes (and its patch goes out) at once while the project's
// storyboard.json is written coalesced.
#include <optional>

#include "core/pipeline/angle_prompt.h"
#include "core/pipeline/frame_operations.h"

namespace tavrin {

// Members of a setting to replace (absolute) or to add to it (a turn); unset ones stay.
struct CameraChange {
  std::optional<double> horizontal;
  std::optional<double> vertical;
  std::optional<double> zoom;
  std::optional<bool> enable;  // absolute changes only
};

// The setting within its ranges (a horizontal angle outside 0..360 taken modulo 360).
CameraSetting normalizedCamera(CameraSetting setting);
// {horizontal, vertical, zoom, enable} as the shot stores it.
json cameraJson(const CameraSetting& setting);

// On the app loop; Error "找不到分镜: <id>" for a shot that is not there. Each returns the
// frame's setting after the change; an unchanged setting writes nothing.
CameraSetting setFrameCamera(StoryboardStore& storyboard, const FrameRef& target, const CameraChange& change);
CameraSetting turnFrameCamera(StoryboardStore& storyboard, const FrameRef& target, const CameraChange& turn);
// Horizontal 0, vertical 0, zoom 5, switched on.
CameraSetting resetFrameCamera(StoryboardStore& storyboard, const FrameRef& target);

}  // namespace tavrin

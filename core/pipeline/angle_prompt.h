#pragma once
// The camera prompt of the angle graph: the trigger word of the multiple-angle model followed by
// the direction, the elevation and the distance a frame's camera setting describes.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace tavrin {

// "<sks> front view eye-level shot medium shot" for (0, 0, 5). The horizontal angle is taken
// modulo 360 into eight 45° sectors centred on front, front-right, right, ...; the vertical one
// gives low-angle (below −15), eye-level (below 15), elevated (below 45) or high-angle; the zoom
// a wide shot (below 2), a medium shot (below 6) or a close-up.
std::string buildAnglePrompt(double horizontal, double vertical, double zoom);

// A frame's camera setting ({horizontal, vertical, zoom, enable}) with the control's defaults
// (0, 0, 5) for what it does not say.
struct CameraSetting {
  double horizontal = 0;
  double vertical = 0;
  double zoom = 5;
  bool enable = false;
};
CameraSetting cameraSettingOf(const nlohmann::json& setting);

}  // namespace tavrin

/*
 * Turns a camera setting into prompt words. Three lookups each map one number to a phrase, and
 * cameraSettingOf reads the setting from JSON, keeping the defaults for members that are missing
 * or not numbers.
 */
#include "core/pipeline/angle_prompt.h"

#include <cmath>

namespace tavrin {

namespace {

const char* directionWords(double horizontal) {
  static constexpr const char* kDirections[] = {"front view",          "front-right quarter view", "right side view",
                                                "back-right quarter view", "back view",            "back-left quarter view",
                                                "left side view",      "front-left quarter view"};
  // fmod keeps the sign of its input, so a negative angle is shifted up: −90 gives 270, which
  // falls in sector 6, "left side view".
  double h = std::fmod(horizontal, 360.0);
  if (h < 0) h += 360.0;
  // Adding half a sector centres each sector on its direction: 30 gives floor(52.5 / 45) = 1,
  // front-right; 340 gives floor(362.5 / 45) = 8, and % 8 wraps it to 0, front view.
  const auto index = static_cast<int>(std::floor((h + 22.5) / 45.0)) % 8;
  return kDirections[index];
}

const char* elevationWords(double vertical) {
  if (vertical < -15) return "low-angle shot";
  if (vertical < 15) return "eye-level shot";
  if (vertical < 45) return "elevated shot";
  return "high-angle shot";
}

const char* distanceWords(double zoom) {
  if (zoom < 2) return "wide shot";
  if (zoom < 6) return "medium shot";
  return "close-up";
}

// A member of the wrong type, such as "zoom": "5", counts as missing and yields the fallback.
double numberOr(const nlohmann::json& setting, const char* name, double fallback) {
  auto it = setting.find(name);
  return it != setting.end() && it->is_number() ? it->get<double>() : fallback;
}

}  // namespace

std::string buildAnglePrompt(double horizontal, double vertical, double zoom) {
  return std::string("<sks> ") + directionWords(horizontal) + " " + elevationWords(vertical) + " " + distanceWords(zoom);
}

CameraSetting cameraSettingOf(const nlohmann::json& setting) {
  CameraSetting out;
  if (!setting.is_object()) return out;
  out.horizontal = numberOr(setting, "horizontal", out.horizontal);
  out.vertical = numberOr(setting, "vertical", out.vertical);
  out.zoom = numberOr(setting, "zoom", out.zoom);
  auto enable = setting.find("enable");
  // Only a JSON true enables the setting; 1 or "true" leave it false.
  out.enable = enable != setting.end() && enable->is_boolean() && enable->get<bool>();
  return out;
}

}  // namespace tavrin

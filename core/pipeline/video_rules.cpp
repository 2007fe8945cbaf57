/*
 * Turns a requested clip length into a frame count and frame rate, chosen from a workflow's
 * formula, then its fps, then its id. It also decides when a measured clip length should replace a
 * shot's duration. Lengths are clamped to between zero and one day, and rounding is half up
 * throughout.
 */
#include "core/pipeline/video_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/comfyui/builtin_workflows.h"

namespace tavrin {

namespace {

constexpr double kLongestSeconds = 24 * 3600;

int64_t roundHalfUp(double value) { return static_cast<int64_t>(std::floor(value + 0.5)); }

// Rounds to the nearest multiple of 8, then adds one: 125 → 16 × 8 + 1 = 129, and 0 → 1.
int64_t snap8(int64_t frames) { return roundHalfUp(static_cast<double>(frames) / 8) * 8 + 1; }

double readableSeconds(double seconds) {
  // NaN, infinity and negatives become 0. The one-day cap keeps 25 × s well inside int64.
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return std::min(seconds, kLongestSeconds);
}

std::optional<double> positiveFps(const MappedWorkflow& workflow) {
  if (workflow.fps && std::isfinite(*workflow.fps) && *workflow.fps > 0) return workflow.fps;
  return std::nullopt;
}

// The shot's `duration`: a number, or a number written as text (a model's answer may give "5").
std::optional<double> shotSeconds(const nlohmann::json& shot) {
  if (!shot.is_object()) return std::nullopt;
  auto it = shot.find("duration");
  if (it == shot.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string& text = it->get_ref<const std::string&>();
  const char* begin = text.c_str();
  char* end = nullptr;
  const double value = std::strtod(begin, &end);
  // Text with no leading number is unreadable. Trailing spaces and tabs are allowed, anything else
  // is not, so "about five" gives nothing.
  if (end == begin) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') return std::nullopt;
  return value;
}

}  // namespace

VideoFrames videoFrames(const std::string& workflowId, const MappedWorkflow* workflow, double seconds) {
  const double s = readableSeconds(seconds);
  const int64_t at25 = roundHalfUp(25 * s);
  if (!workflow) return {at25, 25};
  const std::string formula = workflow->formula.value_or("");
  const std::optional<double> fps = positiveFps(*workflow);
  if (formula == "wan") return {roundHalfUp(16 * s) + 1, 16};
  if (formula == "ltx") return {snap8(at25), 25};
  // A custom formula without a positive fps falls through to the id check and the default below.
  if (formula == "custom" && fps) return {roundHalfUp(*fps * s), *fps};
  if (formula == "standard") return {at25, 25};
  // This built-in id with no recognised formula gets the 16-per-second count, but at 25 fps.
  if (workflowId == kWanFirstLastFrameId) return {roundHalfUp(16 * s) + 1, 25};
  return {snap8(at25), 25};
}

std::optional<double> correctedShotDuration(const nlohmann::json& shot, double clipSeconds) {
  if (!std::isfinite(clipSeconds) || clipSeconds <= 0) return std::nullopt;
  const std::optional<double> current = shotSeconds(shot);
  // Within half a second inclusive the shot stays, e.g. 3 against 3.5. Otherwise the result rounds
  // to one decimal, e.g. 5.05 → 5.1.
  if (current && std::isfinite(*current) && std::abs(clipSeconds - *current) <= 0.5) return std::nullopt;
  return std::floor(clipSeconds * 10 + 0.5) / 10;
}

}  // namespace tavrin

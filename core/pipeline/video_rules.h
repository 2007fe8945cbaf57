#pragma once
// The rules of a shot's clip that do not depend on where it is made: how many frames a duration
// asks of a ComfyUI video workflow and at which frame rate, and when a clip's measured length
// corrects the shot's.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "core/comfyui/mapped_workflow.h"

namespace tavrin {

struct VideoFrames {
  int64_t count = 0;
  double fps = 25;
  bool operator==(const VideoFrames&) const = default;
};

// The frames for `seconds` of the workflow `workflowId`, whose record is `workflow` (nullptr
// when no workflow has that id), rounding halves up, with snap8(n) = round(n / 8) × 8 + 1:
//   unknown workflow                 round(25 × s)                 at 25 fps
//   formula "wan"                    round(16 × s) + 1             at 16 fps
//   formula "ltx"                    snap8(round(25 × s))          at 25 fps
//   formula "custom" with an fps     round(fps × s)                at that fps
//   formula "standard"               round(25 × s)                 at 25 fps
//   id "wan2_2_i2v"                  round(16 × s) + 1             at 25 fps
//   anything else                    snap8(round(25 × s))          at 25 fps
// So 5 s are 129 frames for LTX and 81 for Wan. A negative or unreadable length counts as 0 and
// one past a day as a day; an fps that is not a positive number counts as none.
VideoFrames videoFrames(const std::string& workflowId, const MappedWorkflow* workflow, double seconds);

// The shot's new `duration` once its clip is measured: the clip's length rounded to one decimal
// when it differs from the shot's by more than half a second, or when the shot has no readable
// length. Nothing when the lengths are close enough or the clip's length is unknown (not above 0).
std::optional<double> correctedShotDuration(const nlohmann::json& shot, double clipSeconds);

}  // namespace tavrin

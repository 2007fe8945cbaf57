#pragma once
// The API workflow route of a clip (runApiWorkflowVideo in video_request.h) and the frame count
// a workflow may declare as a formula.
#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

// The frame count of a workflow's `frame_count` default such as "{{duration*fps}}": the braces
// are dropped, `duration` and `fps` stand for their numbers, and the rest must be an arithmetic
// expression of numbers, + - * / (or × ÷), unary signs and parentheses. Rounded half up.
// Nothing for anything else (other names, a division by zero, a negative count, nesting deeper
// than 32 levels).
std::optional<int64_t> customFrameCount(const std::string& formula, double duration, double fps);

}  // namespace tavrin

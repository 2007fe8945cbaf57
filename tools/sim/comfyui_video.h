#pragma once
// What clip a video output node (SaveVideo, VHS_VideoCombine) of a simulated run is made as: its
// size, frame count and rate, read from the nodes the output depends on, as the real graphs
// would produce them.
#include <nlohmann/json.hpp>

#include <map>
#include <string>

#include "core/media/picture.h"

namespace tavrin::sim {

struct ComfyClipShape {
  int width = 512;
  int height = 512;
  int frames = 16;
  double fps = 8;
};

// Of the nodes `output` depends on, nearest first:
// - rate: a `frame_rate` or `fps` number (the output's own first: VHS_VideoCombine, CreateVideo);
// - frames: a `length`, `frames_number`, `frame_count`, `num_frames` or `video_length` number
//   (EmptyLTXVLatentVideo, WanFirstLastFrameToVideo, mapped graphs); a frame interpolation node
//   ("... VFI") with a `multiplier` m makes n frames into (n - 1) × m + 1;
// - size: `resize_type.width`/`.height` (ResizeImageMaskNode) or `width`/`height` numbers, else
//   a `scale_to_length` L (the longer edge of the loaded picture it scales, to its
//   `round_to_multiple`); a `longer_edge` limit (ResizeImagesByLongerEdge) scales it down and a
//   `divisible_by` D cuts both sides to multiples of D. Else the size of the first loaded
//   picture it depends on.
// A number is a literal, or a link to a constant node (PrimitiveInt, Int, INTConstant, ...)
// holding it in `value` or `Number`. What the graph leaves open comes from `fallback`.
// `pictures` are the loaded pictures by loading node.
ComfyClipShape requestedClipShape(const nlohmann::json& graph, const std::string& output,
                                  const std::map<std::string, Picture>& pictures, const ComfyClipShape& fallback);

}  // namespace tavrin::sim

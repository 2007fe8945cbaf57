#pragma once
// Which file of a finished ComfyUI run is its clip, read from the prompt's history entry.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "core/comfyui/comfyui_client.h"

namespace tavrin {

struct ComfyUiVideoOutput {
  std::string nodeId;
  ComfyUiFile file;
};

// The clip among the entry's `outputs`, visited in node order (numeric ids ascending, then the
// others): the first output's first `gifs` entry, else its first `videos` entry (the video
// nodes of most installed workflows); when no output has either, the first `images` entry of
// an animated output (`animated: [true]`, as the server reports SaveVideo) or, in any output,
// the first `images` entry whose file has a video extension (.mp4, .webm, .mov, .mkv, .m4v,
// .avi). Entries without a file name are passed over. A saved file wins over one in the server's
// temp folder (a preview), which is taken only when nothing was saved. Nothing when the run left
// no clip.
std::optional<ComfyUiVideoOutput> findVideoOutput(const nlohmann::json& historyEntry);

}  // namespace tavrin

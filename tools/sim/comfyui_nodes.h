#pragma once
// The node classes a simulated ComfyUI server knows: their /object_info entries and how each
// behaves when a job runs it.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tavrin::sim {

// What an output node leaves behind.
enum class ComfyOutputKind { none, image, audio, video, videoCombine };

struct ComfyNodeKind {
  ComfyOutputKind output = ComfyOutputKind::none;
  bool temp = false;          // its files go to the temp folder ("type": "temp")
  bool reportsProgress = false;  // samplers send `progress`
  std::string defaultPrefix;  // filename_prefix when the graph gives none
};

// Every known class → its /object_info entry. `checkpoints` fill the model lists.
nlohmann::json comfyNodeCatalogue(const std::vector<std::string>& checkpoints);

// How a class behaves; unknown classes are plain nodes without output.
ComfyNodeKind comfyNodeKind(const std::string& classType);

}  // namespace tavrin::sim

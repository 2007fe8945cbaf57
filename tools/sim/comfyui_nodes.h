#pragma once
// The node classes a simulated ComfyUI server knows: their /object_info entries, how a prompt
// is checked against them, and how each behaves when a job runs it.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <set>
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

// What the option lists of the catalogue hold.
struct ComfyCatalogueLists {
  // Model files by folder: "checkpoints", "diffusion_models", "text_encoders", "vae", "loras",
  // "latent_upscale_models", "vfi_models".
  std::map<std::string, std::vector<std::string>> models;
  std::vector<std::string> inputFiles;  // every file in the input folder, as LoadImage lists them
  bool emotionLove = false;  // the older text-to-speech emotion node (`Love` for the sixth weight)
};

// Every known class → its /object_info entry, with `input_order` in declared order.
nlohmann::json comfyNodeCatalogue(const ComfyCatalogueLists& lists);

// An /object_info entry as the server writes it: the inputs of each kind in declared order.
nlohmann::ordered_json comfyOrderedEntry(const nlohmann::json& entry);

// Classes whose inputs are not checked and whose outputs fit any input (custom nodes and model
// families only listed so the shipped graphs run).
bool comfyLooseClass(const std::string& classType);

// How a class behaves; unknown classes are plain nodes without output.
ComfyNodeKind comfyNodeKind(const std::string& classType);

// A prompt checked against the catalogue the way a real server checks it.
struct ComfyValidation {
  bool accepted = false;   // at least one output node is valid: run those
  nlohmann::json refusal;  // when not accepted: the 400 body
  std::vector<std::string> outputs;  // the valid output nodes, in id order
  nlohmann::json nodeErrors = nlohmann::json::object();  // the other outputs' errors
};

// `graph` is the prompt (an object); `fileExists(name, type)` tells whether a loading node's
// file is in the input (or output/temp) folder.
ComfyValidation validateComfyPrompt(const nlohmann::json& graph, const nlohmann::json& catalogue,
                                    const std::function<bool(const std::string&, const std::string&)>& fileExists);

}  // namespace tavrin::sim

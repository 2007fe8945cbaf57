#pragma once
// The mapped workflow record, shared by installed plugins and the user's custom workflows: a
// ComfyUI graph, the function it serves and how system parameters (pins) fill its inputs.
// Keys the program does not know are kept as they were read.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

struct WorkflowMapping {
  std::string nodeId;
  std::string inputKey;
  std::string pinId;
};

struct MappedWorkflow {
  std::string id;
  std::string name;
  json workflow = json::object();  // API-format graph: node id → {class_type, inputs, _meta}
  // "txt2img", "img2img", "character", "scene", "storyboard_first", "storyboard_last", "video",
  // "txt2vid", "img2vid", "audio"; plugins carry the market's type ("image", "video", "audio").
  std::optional<std::string> mode;
  // Absent for the built-in video workflows.
  std::optional<std::vector<WorkflowMapping>> mappings;
  std::optional<double> fps;           // 25 when absent
  std::optional<std::string> formula;  // frame-count rule: "standard", "wan", "ltx", "custom"
  // Plugins only, from the market catalogue.
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> cover;
  std::optional<std::string> version;
  json extra = json::object();

  double framesPerSecond() const { return fps.value_or(25); }
};

void to_json(json& j, const WorkflowMapping& m);
void from_json(const json& j, WorkflowMapping& m);
void to_json(json& j, const MappedWorkflow& w);
void from_json(const json& j, MappedWorkflow& w);

// A graph given as JSON text becomes the parsed graph; anything else is returned as it is.
// Throws Error when the text is not JSON.
json parseWorkflowText(const json& workflow);

}  // namespace tavrin

#pragma once
// How a run's values reach a ComfyUI graph: the pins of a mapped workflow, and the fixed
// placement of the standard character-into-scene graph. Both work on a copy of the graph.
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/comfyui/mapped_workflow.h"

namespace tavrin {

struct MappedGraph {
  json workflow;
  std::optional<std::string> outputNodeId;
};

using ProviderLog = std::function<void(const std::string& line)>;

// `values` holds the request's fields (text, negative_prompt, seed, ..., characterBase64,
// characterBase64s, sceneBase64, layoutBase64, referenceImageBase64, referenceImageFilename)
// and the names the server stored the uploads under: characterFilename, characterFilenames,
// sceneFilename, layoutFilename. `graph` is never changed.
MappedGraph applyWorkflowMappings(const json& graph, const std::vector<WorkflowMapping>& mappings,
                                  const json& values, const ProviderLog& log = {});

// The standard graph with the scene in node "78", the character in "436" and the prompt in
// "435"; output node "60". Throws Error("Failed to load standard workflow: ...").
MappedGraph loadStandardQwenWorkflow(const json& values, const ProviderLog& log = {});

// A node id made only of digits (and short enough to be a number), like "9" but not "433:3".
bool isNumericNodeId(const std::string& id);

// How a written value shows in the log: links as "[Link -> Node N]", long text shortened.
std::string describeWrittenValue(const json* value);

}  // namespace tavrin

#pragma once
// An API workflow item as the designer stores it: a workflow (a graph of nodes and edges that
// sends HTTP requests built from templates) or a folder. Nodes and edges stay JSON: the editor
// keeps its own fields in them (position, dragHandle, run fields) and they go back unchanged.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

using json = nlohmann::json;

struct ApiWorkflowItem {
  std::string id;
  std::string name;
  std::string type = "workflow";  // "workflow" or "folder"
  std::optional<std::string> parentId;
  int64_t createdAt = 0;
  int64_t updatedAt = 0;
  json nodes;  // list, or null (absent) for folders
  json edges;
  json extra = json::object();  // members this program does not know, kept

  bool isFolder() const { return type == "folder"; }
};

void to_json(json& j, const ApiWorkflowItem& item);

// Reads an item; absent `type` is "workflow", absent `parentId` null, absent times `now`.
// Throws json::exception when `id` is missing or a member has the wrong type.
ApiWorkflowItem apiWorkflowItemFromJson(const json& j, int64_t now);

// The node types whose value enters the run context under the node's label.
bool isValueNodeType(const std::string& type);

}  // namespace tavrin

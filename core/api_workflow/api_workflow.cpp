/*
 * Converts API workflow items to and from JSON. Parsing requires an id, fills missing or null
 * times with the caller's `now`, and checks that nodes and edges are lists. Unrecognised members
 * are kept in extra, so writing the item back preserves them.
 */
#include "core/api_workflow/api_workflow.h"

#include <cmath>

#include "core/base/json_fields.h"

namespace tavrin {

namespace {

// A missing or null time becomes `now`; numbers are rounded to the nearest integer, e.g. 12.6 →
// 13, and any other type throws.
int64_t readTime(const json& j, const char* key, int64_t now) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return now;
  if (!it->is_number()) throw json::type_error::create(302, std::string(key) + " is not a number", &*it);
  return std::llround(it->get<double>());
}

}  // namespace

void to_json(json& j, const ApiWorkflowItem& item) {
  j = item.extra;
  j["id"] = item.id;
  j["name"] = item.name;
  j["type"] = item.type;
  // A missing parent is written as an explicit null rather than left out.
  j["parentId"] = item.parentId ? json(*item.parentId) : json(nullptr);
  j["createdAt"] = item.createdAt;
  j["updatedAt"] = item.updatedAt;
  // Null nodes or edges are left out instead of being written as null.
  if (!item.nodes.is_null()) j["nodes"] = item.nodes;
  if (!item.edges.is_null()) j["edges"] = item.edges;
}

ApiWorkflowItem apiWorkflowItemFromJson(const json& j, int64_t now) {
  ApiWorkflowItem item;
  item.id = j.at("id").get<std::string>();
  readField(j, "name", item.name);
  readField(j, "type", item.type);
  if (j.contains("parentId") && !j["parentId"].is_null()) item.parentId = j["parentId"].get<std::string>();
  item.createdAt = readTime(j, "createdAt", now);
  item.updatedAt = readTime(j, "updatedAt", now);
  if (j.contains("nodes") && !j["nodes"].is_null()) {
    if (!j["nodes"].is_array()) throw json::type_error::create(302, "nodes is not a list", &j["nodes"]);
    item.nodes = j["nodes"];
  }
  if (j.contains("edges") && !j["edges"].is_null()) {
    if (!j["edges"].is_array()) throw json::type_error::create(302, "edges is not a list", &j["edges"]);
    item.edges = j["edges"];
  }
  item.extra = unknownMembers(j, {"id", "name", "type", "parentId", "createdAt", "updatedAt",
                                  "nodes", "edges"});
  return item;
}

// Exactly these five node types count as value nodes.
bool isValueNodeType(const std::string& type) {
  return type == "text" || type == "image" || type == "audio" || type == "video" ||
         type == "secret";
}

}  // namespace tavrin

/*
 * Keeps the resource records as one JSON array and publishes, for every change, a patch a mirror
 * can apply in order to end up equal to the list. addResource checks a record with
 * resourceRecordProblem, gives it a fresh uuid and appends it; rename and delete find records by a
 * linear scan on "id" through indexOf. applyRestored swaps in a whole restored list only after
 * every entry passes its id check.
 */
#include "core/assets/resource_store.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/error.h"
#include "core/base/uuid.h"

namespace tavrin {

bool isResourceType(const std::string& type) {
  return type == "image" || type == "video" || type == "audio" || type == "subtitle" || type == "file";
}

// Checks run in order and the first problem wins: a record without url gives "The resource field
// url must be text" even when its type is also wrong.
std::optional<std::string> resourceRecordProblem(const json& record) {
  if (!record.is_object()) return "A resource record must be an object";
  for (const char* field : {"storyId", "name", "type", "url"}) {
    if (!record.contains(field) || !record[field].is_string())
      return fmt::format("The resource field {} must be text", field);
  }
  if (!isResourceType(record["type"].get<std::string>()))
    return "The resource type must be image, video, audio, subtitle or file";
  return std::nullopt;
}

// Every entry is checked before the assignment, so a bad list throws and leaves the current list
// untouched; entries need only a text id, not the fields addResource requires.
void ResourceStore::applyRestored(const json& state) {
  const json& list = state.at("resources");
  if (!list.is_array()) throw Error("resources is not a list");
  for (const auto& r : list)
    if (!r.is_object() || !r.contains("id") || !r["id"].is_string()) throw Error("a resource has no id");
  resources_ = list;
}

int ResourceStore::indexOf(const std::string& id) const {
  for (size_t i = 0; i < resources_.size(); ++i)
    if (resources_[i]["id"] == id) return static_cast<int>(i);
  return -1;
}

const json* ResourceStore::findResource(const std::string& id) const {
  const int i = indexOf(id);
  // The pointer refers into resources_ and is invalidated by a later add or delete.
  return i < 0 ? nullptr : &resources_[static_cast<size_t>(i)];
}

std::string ResourceStore::addResource(json record) {
  // Validation comes before any change, so a rejected record leaves both the list and the
  // published patches untouched.
  if (auto problem = resourceRecordProblem(record)) throw Error(*problem);
  std::string id = newUuid();
  record["id"] = id;
  resources_.push_back(record);
  publish(json::array({patchOp("add", "/resources/-", std::move(record))}));
  return id;
}

void ResourceStore::deleteResource(const std::string& id) { deleteResources({id}); }

void ResourceStore::deleteResources(const std::vector<std::string>& ids) {
  json ops = json::array();
  // From the back, so each index is still right when the patch is applied in order.
  for (size_t i = resources_.size(); i-- > 0;) {
    const json& id = resources_[i]["id"];
    // Records whose id is not text are skipped, never removed.
    if (!id.is_string() || std::find(ids.begin(), ids.end(), id.get_ref<const std::string&>()) == ids.end())
      continue;
    resources_.erase(resources_.begin() + static_cast<std::ptrdiff_t>(i));
    ops.push_back(patchOp("remove", fmt::format("/resources/{}", i)));
  }
  // Nothing matched means no patch at all.
  if (!ops.empty()) publish(std::move(ops));
}

void ResourceStore::renameResource(const std::string& id, const std::string& name) {
  const int i = indexOf(id);
  // An unknown id is ignored and publishes nothing.
  if (i < 0) return;
  json& record = resources_[static_cast<size_t>(i)];
  // "add" when the record had no name, since a patch "replace" needs an existing member.
  const char* kind = record.contains("name") ? "replace" : "add";
  record["name"] = name;
  publish(json::array({patchOp(kind, fmt::format("/resources/{}/name", i), name)}));
}

}  // namespace tavrin

/*
 * Holds the three asset lists as JSON arrays and edits them in place. Each edit is recorded as RFC
 * 6902 patch operations appended to the caller's ops array. list() maps a name to its array, and
 * every edit goes through it, so an unknown name throws before anything changes. Paths in the ops
 * use a record's index at the moment of the edit, so the ops are only valid when applied in the
 * order they were appended. fromJson checks shape only: every entry must be an object, but no
 * member such as id is checked.
 */
#include "core/assets/asset_lists.h"

#include <functional>

#include "core/base/error.h"
#include "core/base/json_fields.h"
#include "core/persistence/store.h"

namespace tavrin {

namespace {

const char* const kLists[] = {"characters", "scenes", "folders"};

// Points at one record by index; for example, recordPath("scenes", 2) gives "/scenes/2".
std::string recordPath(const std::string& listName, size_t index) {
  return "/" + listName + "/" + std::to_string(index);
}

}  // namespace


json AssetLists::toJson() const {
  return {{"characters", characters}, {"scenes", scenes}, {"folders", folders}};
}

AssetLists AssetLists::fromJson(const json& value) {
  if (!value.is_object()) throw Error("assets.json does not hold an object");
  AssetLists lists;
  for (const char* name : kLists) {
    auto it = value.find(name);
    if (it == value.end() || it->is_null()) continue;
    if (!it->is_array()) throw Error(std::string(name) + " is not a list");
    for (const auto& entry : *it)
      if (!entry.is_object()) throw Error(std::string("an entry of ") + name + " is not a record");
    lists.list(name) = *it;
  }
  return lists;
}

json& AssetLists::list(const std::string& name) {
  if (name == "characters") return characters;
  if (name == "scenes") return scenes;
  if (name == "folders") return folders;
  throw Error("Unknown asset list: " + name);
}

const json& AssetLists::list(const std::string& name) const {
  // The non-const overload changes nothing itself, so the cast only shares its name lookup and its
  // throw.
  return const_cast<AssetLists*>(this)->list(name);
}

bool AssetLists::contains(const std::string& listName, const std::string& id) const {
  for (const auto& r : list(listName))
    if (textMember(r, "id") == id) return true;
  return false;
}

void AssetLists::append(const std::string& listName, json record, json& ops) {
  json& l = list(listName);
  // The op takes its copy of the record before push_back moves the record away; "/-" is the patch
  // form of appending at the end.
  ops.push_back(patchOp("add", "/" + listName + "/-", record));
  l.push_back(std::move(record));
}

bool AssetLists::merge(const std::string& listName, const std::string& id, const json& changes, json& ops) {
  json& l = list(listName);
  for (size_t i = 0; i < l.size(); ++i) {
    json& record = l[i];
    if (textMember(record, "id") != id) continue;
    for (const auto& [key, value] : changes.items()) {
      if (key == "id") continue;
      auto it = record.find(key);
      // Members whose value is unchanged add no op, so a merge that changes nothing leaves ops
      // empty.
      if (it != record.end() && *it == value) continue;
      // "add" replaces a member that exists, so one op serves both cases.
      ops.push_back(patchOp("add", memberPath(recordPath(listName, i), key), value));
      record[key] = value;
    }
    return true;
  }
  return false;
}

std::set<std::string> AssetLists::removeIf(const std::string& listName,
                                           const std::function<bool(const json&)>& pick, json& ops) {
  json& l = list(listName);
  std::set<std::string> removed;
  // From the back, so the indices of the operations stay valid one after another.
  for (size_t i = l.size(); i-- > 0;) {
    if (!pick(l[i])) continue;
    removed.insert(textMember(l[i], "id"));
    // For example, picking indices 1 and 3 of four records emits remove ".../3" and then ".../1".
    // Going front to back instead, the second op would have to say index 2.
    ops.push_back(patchOp("remove", recordPath(listName, i)));
    l.erase(i);
  }
  return removed;
}

std::set<std::string> AssetLists::folderSubtree(const std::string& folderId) const {
  std::set<std::string> collected;
  std::function<void(const std::string&)> collect = [&](const std::string& id) {
    if (!collected.insert(id).second) return;  // a loop of parents must not recurse forever
    for (const auto& f : folders) {
      auto parent = f.find("parentId");
      // Only string parentIds match, so a folder whose parent is null or absent is a root and is
      // reached only when it is asked for itself.
      if (parent != f.end() && parent->is_string() && *parent == id) collect(textMember(f, "id"));
    }
  };
  collect(folderId);
  return collected;
}

std::set<std::string> AssetLists::removeFolders(const std::set<std::string>& folderIds, json& ops) {
  // Folders go first, then the characters and scenes whose folderId is in the set. The returned
  // ids never include the folders themselves.
  removeIf("folders", [&](const json& f) { return folderIds.count(textMember(f, "id")) > 0; }, ops);
  auto inside = [&](const json& asset) {
    auto it = asset.find("folderId");
    return it != asset.end() && it->is_string() && folderIds.count(it->get<std::string>()) > 0;
  };
  std::set<std::string> removed = removeIf("characters", inside, ops);
  removed.merge(removeIf("scenes", inside, ops));
  return removed;
}

}  // namespace tavrin

#pragma once
// The asset lists of one project (characters, scenes, folders) as its assets.json holds them.
// Records are JSON objects that keep every member they were given. Each edit appends the
// RFC 6902 operations that describe it, so the store can publish exactly what changed.
#include <nlohmann/json.hpp>

#include <functional>
#include <set>
#include <string>

namespace tavrin {

using json = nlohmann::json;

class AssetLists {
 public:
  json characters = json::array();
  json scenes = json::array();
  json folders = json::array();

  // { characters, scenes, folders }, as written to assets.json.
  json toJson() const;
  // Absent or null lists are empty. Throws Error when the value is not an object, a list is
  // not an array, or an entry is not an object: such a file is damaged, not empty.
  static AssetLists fromJson(const json& value);

  // "characters", "scenes" or "folders".
  json& list(const std::string& name);
  const json& list(const std::string& name) const;

  bool contains(const std::string& listName, const std::string& id) const;
  void append(const std::string& listName, json record, json& ops);
  // Shallow merge into the record with the id; false when there is none. `id` is never changed.
  bool merge(const std::string& listName, const std::string& id, const json& changes, json& ops);
  // Removes the records the predicate picks; returns their ids.
  std::set<std::string> removeIf(const std::string& listName, const std::function<bool(const json&)>& pick,
                                 json& ops);

  // The folder and, recursively, every folder below it (the id itself even when unknown).
  std::set<std::string> folderSubtree(const std::string& folderId) const;
  // Removes the folders and every character and scene inside one of them; assets at the root
  // are never touched. Returns the ids of the removed characters and scenes.
  std::set<std::string> removeFolders(const std::set<std::string>& folderIds, json& ops);
};


}  // namespace tavrin

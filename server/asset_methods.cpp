#include "server/asset_methods.h"

#include "core/assets/asset_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// A member that may be left out, or be null, or be text.
std::optional<std::string> optionalTextOrNull(const json& params, const char* name) {
  if (!params.contains(name)) return std::nullopt;
  return requireTextOrNull(params, name);
}

std::optional<std::string> assetType(const json& params) {
  auto type = requireTextOrNull(params, "type");
  if (type && *type != "character" && *type != "scene") throw InvalidParams("type must be character, scene or null");
  return type;
}

const json& assetItems(const json& params) {
  const json& items = requireMember(params, "items");
  if (!items.is_array()) throw InvalidParams("items must be a list");
  for (const auto& item : items) {
    if (!item.is_object() || !item.contains("id") || !item["id"].is_string())
      throw InvalidParams("every item needs an id");
    if (!item.contains("type") || (item["type"] != "character" && item["type"] != "scene"))
      throw InvalidParams("every item's type must be character or scene");
  }
  return items;
}

json none() { return json(nullptr); }

}  // namespace

void registerAssetMethods(RpcRegistry& rpc, AssetStore& a) {
  rpc.addLoop("assets.loadAssets", [&a](const json& p) {
    a.loadAssets(requireString(p, "storyId"));
    return none();
  }, "Shows a project's characters, scenes and folders and clears the selection");
  rpc.addLoop("assets.addCharacter", [&a](const json& p) {
    return json{{"id", a.addCharacter(requireObject(p, "record"))}};
  }, "Adds a character (into the open folder unless its folderId says otherwise); answers {id}");
  rpc.addLoop("assets.updateCharacter", [&a](const json& p) {
    a.updateCharacter(requireString(p, "id"), requireObject(p, "changes"));
    return none();
  }, "Merges fields into a character");
  rpc.addLoop("assets.deleteCharacter", [&a](const json& p) {
    a.deleteCharacter(requireString(p, "id"));
    return none();
  }, "Removes a character");
  rpc.addLoop("assets.addScene", [&a](const json& p) {
    return json{{"id", a.addScene(requireObject(p, "record"))}};
  }, "Adds a scene; answers {id}");
  rpc.addLoop("assets.updateScene", [&a](const json& p) {
    a.updateScene(requireString(p, "id"), requireObject(p, "changes"));
    return none();
  }, "Merges fields into a scene");
  rpc.addLoop("assets.deleteScene", [&a](const json& p) {
    a.deleteScene(requireString(p, "id"));
    return none();
  }, "Removes a scene");
  rpc.addLoop("assets.deleteAssets", [&a](const json& p) {
    a.deleteAssets(assetItems(p));
    return none();
  }, "Removes the listed characters and scenes ({items: [{id, type}]})");
  rpc.addLoop("assets.selectAsset", [&a](const json& p) {
    const auto type = assetType(p);
    a.selectAsset(requireTextOrNull(p, "id"), type);
    return none();
  }, "Selects an asset for the detail editor, or none with null");
  rpc.addLoop("assets.createFolder", [&a](const json& p) {
    return json{{"id", a.createFolder(requireString(p, "name"), requireString(p, "storyId"),
                                      optionalTextOrNull(p, "parentId"))}};
  }, "Adds a folder (at the root unless parentId is given); answers {id}");
  rpc.addLoop("assets.deleteFolder", [&a](const json& p) {
    a.deleteFolder(requireString(p, "id"));
    return none();
  }, "Removes a folder, its subfolders and every asset inside them");
  rpc.addLoop("assets.setCurrentFolder", [&a](const json& p) {
    a.setCurrentFolder(requireTextOrNull(p, "id"));
    return none();
  }, "Opens a folder in the asset panel, or the root with null");

  rpc.addLoop("assets.addTask", [&a](const json& p) {
    return json{{"id", a.addTask(requireObject(p, "task"))}};
  }, "Puts a task in front of the list; answers {id}");
  rpc.addLoop("assets.updateTask", [&a](const json& p) {
    a.updateTask(requireString(p, "id"), requireObject(p, "changes"));
    return none();
  }, "Merges fields into a task");
  rpc.addLoop("assets.removeTask", [&a](const json& p) {
    a.removeTask(requireString(p, "id"));
    return none();
  }, "Stops the task's job if it runs and removes the task");
  rpc.addLoop("assets.cancelTask", [&a](const json& p) {
    a.cancelTask(requireString(p, "id"));
    return none();
  }, "Stops the task's job and marks it failed with \"User Cancelled\"");
  rpc.addLoop("assets.clearCompletedTasks", [&a](const json&) {
    a.clearCompletedTasks();
    return none();
  }, "Keeps only processing and pending tasks");
}

}  // namespace tavrin

/*
 * Exposes the asset store's actions as loop-run bridge methods named `assets.<action>`. Each
 * handler checks and extracts its params with the shared require helpers, calls the one matching
 * store method, and answers the new id or JSON null. A param that fails a check throws before the
 * store is touched. Every handler captures the store by reference, so the store must outlive the
 * registry's use of these methods.
 */
#include "server/asset_methods.h"

#include "core/assets/asset_store.h"
#include "server/rpc.h"

namespace tavrin {

namespace {

// A member that may be left out, or be null, or be text.
std::optional<std::string> optionalTextOrNull(const json& params, const char* name) {
  // Absence is tested first because `requireTextOrNull` rejects a missing member. Left out and
  // null are both accepted here, and only a value of another type is refused.
  if (!params.contains(name)) return std::nullopt;
  return requireTextOrNull(params, name);
}

// The store's items ({id, type}) from the references the caller sent ({assetId, type}); their
// shape was checked against the description.
json assetItems(const json& params) {
  // Each reference {assetId, type} becomes the store's {id, type}. For example
  // {"assetId":"s1","type":"scene"} turns into {"id":"s1","type":"scene"}.
  json items = json::array();
  for (const auto& ref : requireMember(params, "assets"))
    items.push_back({{"id", ref.at("assetId")}, {"type", ref.at("type")}});
  return items;
}

// The answer of actions that return nothing; the caller sees {"result": null}.
json none() { return json(nullptr); }

}  // namespace

void registerAssetMethods(RpcRegistry& rpc, AssetStore& a) {
  rpc.addLoop("assets.loadAssets", [&a](const json& p) {
    a.loadAssets(requireString(p, "storyId"));
    return none();
  });
  rpc.addLoop("assets.addCharacter", [&a](const json& p) {
    return json{{"characterId", a.addCharacter(requireObject(p, "record"))}};
  });
  rpc.addLoop("assets.updateCharacter", [&a](const json& p) {
    a.updateCharacter(requireString(p, "characterId"), requireObject(p, "changes"));
    return none();
  });
  rpc.addLoop("assets.deleteCharacter", [&a](const json& p) {
    a.deleteCharacter(requireString(p, "characterId"));
    return none();
  });
  rpc.addLoop("assets.addScene", [&a](const json& p) {
    return json{{"sceneId", a.addScene(requireObject(p, "record"))}};
  });
  rpc.addLoop("assets.updateScene", [&a](const json& p) {
    a.updateScene(requireString(p, "sceneId"), requireObject(p, "changes"));
    return none();
  });
  rpc.addLoop("assets.deleteScene", [&a](const json& p) {
    a.deleteScene(requireString(p, "sceneId"));
    return none();
  });
  rpc.addLoop("assets.deleteAssets", [&a](const json& p) {
    a.deleteAssets(assetItems(p));
    return none();
  });
  rpc.addLoop("assets.selectAsset", [&a](const json& p) {
    a.selectAsset(requireTextOrNull(p, "assetId"), requireTextOrNull(p, "type"));
    return none();
  });
  // parentId may be left out for a top-level folder; name and storyId must be strings.
  rpc.addLoop("assets.createFolder", [&a](const json& p) {
    return json{{"folderId", a.createFolder(requireString(p, "name"), requireString(p, "storyId"),
                                      optionalTextOrNull(p, "parentId"))}};
  });
  rpc.addLoop("assets.deleteFolder", [&a](const json& p) {
    a.deleteFolder(requireString(p, "folderId"));
    return none();
  });
  rpc.addLoop("assets.setCurrentFolder", [&a](const json& p) {
    a.setCurrentFolder(requireTextOrNull(p, "folderId"));
    return none();
  });

  rpc.addLoop("assets.addTask", [&a](const json& p) {
    return json{{"taskId", a.addTask(requireObject(p, "task"))}};
  });
  rpc.addLoop("assets.updateTask", [&a](const json& p) {
    a.updateTask(requireString(p, "taskId"), requireObject(p, "changes"));
    return none();
  });
  rpc.addLoop("assets.removeTask", [&a](const json& p) {
    a.removeTask(requireString(p, "taskId"));
    return none();
  });
  rpc.addLoop("assets.cancelTask", [&a](const json& p) {
    a.cancelTask(requireString(p, "taskId"));
    return none();
  });
  // Takes no params; whatever is sent is ignored.
  rpc.addLoop("assets.clearCompletedTasks", [&a](const json&) {
    a.clearCompletedTasks();
    return none();
  });
}

}  // namespace tavrin

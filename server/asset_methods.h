#pragma once
// Bridge methods of the asset store: assets.<action> with the store's own action names, the
// asset actions and the task actions.
namespace tavrin {

class AssetStore;
class RpcRegistry;

void registerAssetMethods(RpcRegistry& rpc, AssetStore& assets);

}  // namespace tavrin

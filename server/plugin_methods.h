#pragma once
// Bridge methods of the plugin store: plugins.<action> with the store's own action names.
namespace tavrin {

class RpcRegistry;
class PluginStore;

void registerPluginMethods(RpcRegistry& rpc, PluginStore& plugins);

}  // namespace tavrin

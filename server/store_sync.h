#pragma once
// store.subscribe / store.patch: snapshots of stores, then every patch of them in rev order,
// to the connections that asked. Lives on the app loop. A store is listened to once however
// many connections follow it, and each patch is serialised once and shared by all of them.
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/persistence/store.h"

namespace tavrin {

class RpcConnection;

class StoreSync : public std::enable_shared_from_this<StoreSync> {
 public:
  explicit StoreSync(StoreRegistry& stores);
  ~StoreSync();

  // On the loop. `names` is a list of store names; answers [{store, rev, state}]. The snapshot
  // and the start of the patches are taken in the same loop turn, so the first patch a
  // connection gets has rev + 1. Throws InvalidParams naming an unknown store (and then
  // subscribes to none).
  json subscribe(const std::shared_ptr<RpcConnection>& connection, const json& names);
  void unsubscribe(const RpcConnection* connection, const json& names);
  // On the loop: stops listening to every store; later subscribes fail.
  void detach();

  // On the loop: [{store, rev, state}] of the named stores that exist, as JSON text.
  // Subscribes nobody.
  std::string bootSnapshots(const std::vector<std::string>& names) const;

  // The store.patch notification of one patch.
  static std::string patchText(const StorePatch& patch);

 private:
  struct Follow {
    Store* store = nullptr;
    Store::ListenerId listener = 0;
    std::vector<std::weak_ptr<RpcConnection>> connections;
  };
  std::vector<std::string> storeNames(const json& names) const;
  void onPatch(Follow& follow, const StorePatch& patch);

  StoreRegistry& stores_;
  std::map<std::string, Follow> follows_;
  bool detached_ = false;
};

}  // namespace tavrin

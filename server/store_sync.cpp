/*
 * Sends store changes to RPC connections that subscribed to them. The first subscribe to a store
 * adds one listener, which holds this object only weakly, and each subscriber is kept as a weak
 * pointer. onPatch then builds the notification text once and sends that same shared string to
 * every live subscriber. detach removes all listeners, after which subscribe throws and
 * bootSnapshots answers an empty list.
 */
#include "server/store_sync.h"

#include <algorithm>

#include "server/rpc.h"
#include "server/rpc_connection.h"

namespace tavrin {

StoreSync::StoreSync(StoreRegistry& stores) : stores_(stores) {}

StoreSync::~StoreSync() = default;

// Every name is checked before anything is returned, so one unknown store refuses the whole call
// and nothing is subscribed. Duplicates are dropped, keeping the first order.
std::vector<std::string> StoreSync::storeNames(const json& names) const {
  if (!names.is_array()) throw InvalidParams("Parameter stores must be a list of store names");
  std::vector<std::string> out;
  for (const auto& n : names) {
    if (!n.is_string()) throw InvalidParams("Parameter stores must be a list of store names");
    const auto name = n.get<std::string>();
    if (!stores_.find(name)) throw InvalidParams("Unknown store: " + name);
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

std::string StoreSync::bootSnapshots(const std::vector<std::string>& names) const {
  json list = json::array();
  if (!detached_) {
    for (const auto& name : names) {
      if (const Store* store = stores_.find(name)) {
        list.push_back({{"store", name}, {"rev", store->rev()}, {"state", store->snapshot()}});
      }
    }
  }
  // Invalid UTF-8 in a snapshot is replaced rather than thrown, so one bad string cannot fail the
  // boot answer.
  return list.dump(-1, ' ', false, json::error_handler_t::replace);
}

json StoreSync::subscribe(const std::shared_ptr<RpcConnection>& connection, const json& names) {
  if (detached_) throw Error("The bridge has stopped");
  const auto wanted = storeNames(names);
  json answer = json::array();
  for (const auto& name : wanted) {
    Store* store = stores_.find(name);
    auto [it, fresh] = follows_.try_emplace(name);
    Follow& follow = it->second;
    if (fresh) {
      follow.store = store;
      // The listener must not keep StoreSync alive; a patch arriving after it is gone is ignored.
      // weak_from_this only works while StoreSync is owned by a shared_ptr.
      std::weak_ptr<StoreSync> weak = weak_from_this();
      Follow* f = &follow;  // map nodes stay put
      follow.listener = store->listen([weak, f](const StorePatch& patch) {
        if (auto self = weak.lock()) self->onPatch(*f, patch);
      });
    }
    auto& subs = follow.connections;
    // Closed connections are pruned here too, so the list does not only shrink when a patch
    // arrives.
    std::erase_if(subs, [](const auto& w) { return w.expired(); });
    const bool already = std::any_of(subs.begin(), subs.end(), [&](const auto& w) {
      return w.lock() == connection;
    });
    // A repeat subscribe only resends the snapshot, so the connection never gets each patch twice.
    if (!already) subs.push_back(connection);
    answer.push_back({{"store", name}, {"rev", store->rev()}, {"state", store->snapshot()}});
  }
  return answer;
}

void StoreSync::unsubscribe(const RpcConnection* connection, const json& names) {
  for (const auto& name : storeNames(names)) {
    auto it = follows_.find(name);
    if (it == follows_.end()) continue;
    std::erase_if(it->second.connections, [&](const auto& w) {
      // Expired entries go as well as the caller's own.
      auto c = w.lock();
      return !c || c.get() == connection;
    });
  }
}

void StoreSync::detach() {
  detached_ = true;
  // Stops every listener before the follows, and the pointers their callbacks hold, are cleared.
  for (auto& [name, follow] : follows_) follow.store->unlisten(follow.listener);
  follows_.clear();
}

// Wraps the pre-dumped ops in a store.patch notification by hand. The 80 reserved bytes cover the
// fixed text and the rev digits.
std::string StoreSync::patchText(const StorePatch& patch) {
  const std::string ops = dumpJson(patch.ops);
  const std::string store = dumpJson(json(patch.store));
  std::string text;
  text.reserve(ops.size() + store.size() + 80);
  text += R"({"jsonrpc":"2.0","method":"store.patch","params":{"store":)";
  text += store;
  text += R"(,"rev":)";
  text += std::to_string(patch.rev);
  text += R"(,"ops":)";
  text += ops;
  text += "}}";
  return text;
}

void StoreSync::onPatch(Follow& follow, const StorePatch& patch) {
  auto& subs = follow.connections;
  if (subs.empty()) return;
  std::shared_ptr<const std::string> text;
  bool pruned = false;
  for (const auto& w : subs) {
    auto c = w.lock();
    if (!c) {
      pruned = true;
      continue;
    }
    // Built only once a live subscriber is found, and shared by all of them.
    if (!text) text = std::make_shared<const std::string>(patchText(patch));
    c->send(text);
  }
  // Pruned after the loop, since erasing while iterating `subs` would invalidate it.
  if (pruned) std::erase_if(subs, [](const auto& w) { return w.expired(); });
}

}  // namespace tavrin

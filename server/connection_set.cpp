/*
 * Keeps weak references to RPC connections under one mutex, so the set never keeps a connection
 * alive. add prunes expired entries and refuses new connections once closeAll has run. live()
 * takes a snapshot of the still-living connections as shared pointers, and broadcast and closeAll
 * act on that snapshot outside the set's lock. size counts the entries that are alive and not yet
 * closed.
 */
#include "server/connection_set.h"

#include <algorithm>

#include "server/rpc_connection.h"

namespace tavrin {

void ConnectionSet::add(const std::shared_ptr<RpcConnection>& connection) {
  {
    std::lock_guard lock(mutex_);
    if (!closed_) {
      // Expired entries are dropped on each add, so the vector does not keep growing with
      // connections that already went away.
      std::erase_if(connections_, [](const auto& w) { return w.expired(); });
      connections_.push_back(connection);
      return;
    }
  }
  // Reached only after closeAll; the late connection is closed outside the set's lock and never
  // joins the set.
  connection->close();
}

std::vector<std::shared_ptr<RpcConnection>> ConnectionSet::live() {
  std::vector<std::shared_ptr<RpcConnection>> out;
  std::lock_guard lock(mutex_);
  out.reserve(connections_.size());
  for (const auto& w : connections_) {
    if (auto c = w.lock()) out.push_back(std::move(c));
  }
  return out;
}

void ConnectionSet::broadcast(const std::shared_ptr<const std::string>& text) {
  // Sent outside the set's lock: a connection's own lock is the only one held while queueing.
  for (const auto& c : live()) c->send(text);
}

void ConnectionSet::closeAll() {
  {
    std::lock_guard lock(mutex_);
    // closed_ is set before the snapshot, so a concurrent add either lands in the snapshot or
    // closes its connection itself.
    closed_ = true;
  }
  for (const auto& c : live()) c->close();
}

size_t ConnectionSet::size() const {
  std::lock_guard lock(mutex_);
  return static_cast<size_t>(std::count_if(connections_.begin(), connections_.end(), [](const auto& w) {
    auto c = w.lock();
    return c && !c->closed();
  }));
}

}  // namespace tavrin

#pragma once
// Every open RPC connection, for notifications that go to all of them (app events, notices,
// log lines). Safe from any thread; holds no connection alive.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin {

class RpcConnection;

class ConnectionSet {
 public:
  // After closeAll() a new connection is closed at once.
  void add(const std::shared_ptr<RpcConnection>& connection);
  void broadcast(const std::shared_ptr<const std::string>& text);
  void closeAll();
  size_t size() const;

 private:
  std::vector<std::shared_ptr<RpcConnection>> live();

  mutable std::mutex mutex_;
  std::vector<std::weak_ptr<RpcConnection>> connections_;
  bool closed_ = false;
};

}  // namespace tavrin

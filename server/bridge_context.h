#pragma once
// What every bridge session may use. Owned by the server; outlives every session.
#include <functional>
#include <string>

namespace tavrin {

class BridgeAuth;
class RpcRegistry;
class FileScope;
class ConnectionSet;
class SessionTracker;
struct BridgeOptions;

struct BridgeContext {
  const BridgeAuth& auth;
  RpcRegistry& rpc;
  FileScope& scope;
  const BridgeOptions& options;
  ConnectionSet& connections;
  SessionTracker& sessions;
  // Asks the loop for the boot stores' snapshots as JSON text; `done` runs on the loop.
  std::function<void(std::function<void(std::string)> done)> bootState;
};

}  // namespace tavrin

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
  // Asks the loop for the boot stores' snapshots as JSON text (what GET /boot answers);
  // `done` runs on the loop. Unset when the bridge has no boot stores.
  std::function<void(std::function<void(std::string)> done)> bootStores;
  // Asks the loop for the saved first drawing of the page, empty when there is none or it no
  // longer shows the projects as they are; `done` runs on the loop.
  std::function<void(std::function<void(std::string)> done)> firstPaint;
};

}  // namespace tavrin

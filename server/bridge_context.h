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

struct BootPage {
  std::string storesJson;
  std::string firstPaintHtml;  // empty when there is none to show
};

struct BridgeContext {
  const BridgeAuth& auth;
  RpcRegistry& rpc;
  FileScope& scope;
  const BridgeOptions& options;
  ConnectionSet& connections;
  SessionTracker& sessions;
  // Asks the loop for what index.html carries (the boot stores' snapshots as JSON text and
  // the saved first drawing, if still true); `done` runs on the loop.
  std::function<void(std::function<void(BootPage)> done)> bootState;
};

}  // namespace tavrin

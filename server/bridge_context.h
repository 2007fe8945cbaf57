#pragma once
// What every bridge session may use. Owned by the server; outlives every session.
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
};

}  // namespace tavrin

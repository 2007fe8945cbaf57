#pragma once
// The loopback bridge: HTTP + WebSocket on 127.0.0.1 with a per-run token. Serves the UI
// files, /media and /upload, and JSON-RPC with store sync at /rpc. Socket work runs on the
// bridge's own I/O thread; store state is only touched on the app loop.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class FirstPaintCache;

class AppLoop;
class JobPool;
class StoreRegistry;
class RpcRegistry;
class FileScope;
class EventBus;

struct BridgeOptions {
  uint16_t port = 0;                 // 0: a free port chosen by the system
  std::filesystem::path uiDir;       // built UI files (index.html, assets/)
  std::filesystem::path uploadDir;   // where POST /upload puts files
  // Stores whose snapshots ride along in index.html, so the first screen paints without
  // waiting for the socket; the page still subscribes to them for patches.
  std::vector<std::string> bootStores;
  // The home page as last drawn, shown at once while the interface starts; its drawing is
  // only used while `firstPaintStore` still holds the state it was drawn from.
  std::shared_ptr<FirstPaintCache> firstPaint;
  std::string firstPaintStore = "story-storage";
};

class BridgeServer {
 public:
  BridgeServer(AppLoop& loop, StoreRegistry& stores, RpcRegistry& rpc, FileScope& scope,
               EventBus& events, BridgeOptions options);
  ~BridgeServer();

  // Binds and starts serving; throws Error when the port cannot be bound.
  void start();
  void stop();

  uint16_t port() const;
  const std::string& token() const;
  // http://127.0.0.1:PORT/?token=TOKEN
  std::string entryUrl() const;
  // Open /rpc connections.
  size_t connectionCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin

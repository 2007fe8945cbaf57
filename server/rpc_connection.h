#pragma once
// One JSON-RPC connection, without the socket: reads requests, dispatches them, sends the
// answers in whatever order they finish, and cancels what is still running when it closes.
// The WebSocket session owns it and gives it a sink that queues text on the socket's strand.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "server/rpc.h"

namespace tavrin {

// A message for a connection: text made once and shared (patches, broadcasts), or a JSON value
// that is serialised later, on the socket's thread (answers, which can be large).
struct Outgoing {
  std::shared_ptr<const std::string> text;
  json value;
  // The text to send, serialising `value` when there is no text.
  std::shared_ptr<const std::string> takeText();
};

// {"jsonrpc":"2.0","method":...,"params":...}, made once for every connection.
std::shared_ptr<const std::string> notificationText(std::string_view method, const json& params);

// Invalid UTF-8 in a message text must not abort a send: it is replaced.
std::string dumpJson(const json& value);

class RpcConnection : public RpcPeer, public std::enable_shared_from_this<RpcConnection> {
 public:
  // Called with the connection's lock held; must only queue the message (no logging, no calls
  // back into the connection).
  using Sink = std::function<void(Outgoing)>;

  RpcConnection(RpcRegistry& rpc, Sink sink);
  ~RpcConnection() override;

  // One text frame from the client.
  void receive(std::string_view text);
  // Queues a message unless the connection has closed; from any thread.
  void send(Outgoing message);
  void send(std::shared_ptr<const std::string> text) { send(Outgoing{std::move(text), nullptr}); }

  // Stops sending and cancels every call still running. Safe to call more than once.
  void close();
  bool closed() const;

 private:
  void sendError(const json& id, int code, const std::string& message);
  void finishCall(uint64_t key, const json& id, bool notification, json response);

  RpcRegistry& rpc_;
  mutable std::mutex mutex_;
  Sink sink_;
  bool closed_ = false;
  std::map<uint64_t, RpcReply> calls_;
  uint64_t nextCall_ = 1;
};

}  // namespace tavrin

/*
 * Turns each client text frame into a dispatched JSON-RPC 2.0 call, or into an immediate error for
 * a bad envelope. Every accepted request gets a numbered entry in calls_ and an RpcReply whose
 * Send routes back through finishCall. finishCall adds "jsonrpc" and "id" and hands the answer to
 * the sink, so answers leave in the order they finish. All of this runs under the mutex. close
 * swaps out the pending calls and the sink, then cancels the calls outside the lock. Replies
 * capture only a weak pointer, so an answer that arrives after the connection is destroyed is
 * dropped.
 */
#include "server/rpc_connection.h"

#include <optional>
#include <vector>

namespace tavrin {

std::string dumpJson(const json& value) {
  // The indent of -1 gives compact text. error_handler_t::replace substitutes invalid UTF-8
  // instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::shared_ptr<const std::string> Outgoing::takeText() {
  // Serialised on the first call and cached, so later calls share the same text.
  if (!text) text = std::make_shared<const std::string>(dumpJson(value));
  return text;
}

std::shared_ptr<const std::string> notificationText(std::string_view method, const json& params) {
  // The notification is assembled by hand; the method name goes through dumpJson to be quoted and
  // escaped.
  std::string text = R"({"jsonrpc":"2.0","method":)";
  text += dumpJson(json(method));
  text += R"(,"params":)";
  text += dumpJson(params);
  text += '}';
  return std::make_shared<const std::string>(std::move(text));
}

RpcConnection::RpcConnection(RpcRegistry& rpc, Sink sink) : rpc_(rpc), sink_(std::move(sink)) {}

RpcConnection::~RpcConnection() { close(); }

void RpcConnection::receive(std::string_view text) {
  json message;
  try {
    message = json::parse(text);
  } catch (const json::parse_error&) {
    sendError(nullptr, rpc::kParseError, "Parse error");
    return;
  }
  if (message.is_array()) {
    sendError(nullptr, rpc::kInvalidRequest, "Batch requests are not supported");
    return;
  }
  if (!message.is_object()) {
    sendError(nullptr, rpc::kInvalidRequest, "Invalid request");
    return;
  }

  json id = nullptr;
  const auto idIt = message.find("id");
  // A missing id makes a notification, which is dispatched but never answered. An id that is
  // present but null is an ordinary request.
  const bool notification = idIt == message.end();
  if (!notification) {
    // Rejected with a null id, because an id of another type cannot be echoed.
    if (!idIt->is_string() && !idIt->is_number() && !idIt->is_null()) {
      sendError(nullptr, rpc::kInvalidRequest, "Invalid request id");
      return;
    }
    id = *idIt;
  }
  const auto version = message.find("jsonrpc");
  const auto method = message.find("method");
  if (version == message.end() || *version != "2.0" || method == message.end() ||
      !method->is_string()) {
    sendError(id, rpc::kInvalidRequest, "Invalid request");
    return;
  }
  // Missing params become {}. Arrays pass this check even though the error text says object.
  json params = json::object();
  if (const auto p = message.find("params"); p != message.end()) {
    if (!p->is_object() && !p->is_array()) {
      sendError(id, rpc::kInvalidRequest, "Params must be an object");
      return;
    }
    params = std::move(*p);
  }

  uint64_t key;
  std::optional<RpcReply> reply;
  {
    std::lock_guard lock(mutex_);
    // Requests arriving after close are dropped without an answer.
    if (closed_) return;
    key = nextCall_++;
    // This is empty unless the connection is owned by a shared_ptr; then answers are dropped and
    // peer() is null.
    std::weak_ptr<RpcConnection> weak = weak_from_this();
    reply.emplace(
        [weak, key, id, notification](json response) {
          if (auto self = weak.lock()) self->finishCall(key, id, notification, std::move(response));
        },
        weak);
    // Kept so that close can cancel the call. The copy shares the reply's state.
    calls_.emplace(key, *reply);
  }
  // Dispatched after the lock is released, since finishCall takes the same mutex.
  rpc_.dispatch(method->get<std::string>(), params, *reply);
}

void RpcConnection::finishCall(uint64_t key, const json& id, bool notification, json response) {
  std::lock_guard lock(mutex_);
  // Erased in every case, so calls that have finished never stay in calls_ and get cancelled by
  // close.
  calls_.erase(key);
  // After close the sink has been swapped out and is empty.
  if (closed_ || notification || !sink_) return;
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  sink_(Outgoing{nullptr, std::move(response)});
}

void RpcConnection::sendError(const json& id, int code, const std::string& message) {
  send(Outgoing{nullptr, {{"jsonrpc", "2.0"},
                          {"id", id},
                          {"error", {{"code", code}, {"message", message}}}}});
}

void RpcConnection::send(Outgoing message) {
  std::lock_guard lock(mutex_);
  if (closed_ || !sink_) return;
  sink_(std::move(message));
}

void RpcConnection::close() {
  std::map<uint64_t, RpcReply> running;
  Sink sink;
  {
    std::lock_guard lock(mutex_);
    // A repeat call returns here; the destructor relies on this.
    if (closed_) return;
    closed_ = true;
    running.swap(calls_);
    // With the sink moved out, later sends find it empty, and the old sink is destroyed after the
    // lock is released.
    sink.swap(sink_);
  }
  // Outside the lock: a cancel callback may answer its call at once.
  for (auto& [key, reply] : running) reply.cancelCall();
}

bool RpcConnection::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace tavrin

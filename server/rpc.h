#pragma once
// JSON-RPC 2.0 methods of the bridge. Handlers run on the app loop; long work goes to the job
// pool and answers through the reply from any thread. Errors: unknown method -32601, bad
// params -32602, a system failure -32000 whose message is the system's text unchanged.
// Every method is described in server/api/*.json (summary, params, result); params that do not
// fit the description are answered -32602 "Invalid params: <what>" before the handler runs.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/scheduler.h"

namespace tavrin {

using json = nlohmann::json;

namespace rpc {
inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;
inline constexpr int kSystemError = -32000;
}  // namespace rpc

// Thrown by handlers (and the param helpers) for params of the wrong shape.
class InvalidParams : public Error {
 public:
  using Error::Error;
};

// The connection a call came from. Methods that act on the connection itself (store.subscribe)
// reach it through RpcReply::peer(); a reply does not keep its connection alive.
class RpcPeer {
 public:
  virtual ~RpcPeer() = default;
};

// Answers one call exactly once, from any thread; later answers are ignored.
class RpcReply {
 public:
  // Receives {"result": ...} or {"error": {...}}; the caller adds "jsonrpc" and "id".
  using Send = std::function<void(json responseWithoutId)>;
  explicit RpcReply(Send send, std::weak_ptr<RpcPeer> peer = {});
  void result(json value) const;
  void error(int code, const std::string& message, json data = nullptr) const;
  // Maps an exception to the error codes above.
  void fail(const std::exception& e) const;
  // Cancelled when the connection that made the call went away.
  CancelToken token() const;
  void cancelCall() const;
  bool answered() const;
  // The calling connection, or null when it has gone (or the call came from elsewhere).
  std::shared_ptr<RpcPeer> peer() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class RpcRegistry {
 public:
  using Handler = std::function<void(const json& params, RpcReply reply)>;

  RpcRegistry(Scheduler& loop, JobPool& pool) : loop_(loop), pool_(pool) {}

  // Raw form: the handler runs on the loop and answers through reply, now or later.
  void add(const std::string& method, Handler handler);
  // Runs on the loop, answers with what fn returns.
  void addLoop(const std::string& method, std::function<json(const json& params)> fn);
  // Runs on the job pool, answers with what fn returns; the token ends with the connection.
  void addJob(const std::string& method, std::function<json(const json& params, const CancelToken& cancel)> fn);

  // Dispatches one call (from any thread): posts to the loop, which checks the params and runs
  // the handler.
  void dispatch(const std::string& method, const json& params, RpcReply reply);
  // The bridge's description for rpc.describe: its records and stores, and every registered
  // method with its description ({} for one the description does not name).
  json describe() const;
  bool has(const std::string& method) const;
  // Every registered method's name, in order.
  std::vector<std::string> methods() const;

 private:
  struct Entry {
    Handler handler;
    const json* params = nullptr;  // the described params, checked before the handler runs
  };
  Scheduler& loop_;
  JobPool& pool_;
  mutable std::mutex mutex_;  // methods may be added while calls come in
  std::map<std::string, Entry> methods_;
};

// Param helpers: throw InvalidParams naming the member when it is missing or of the wrong type.
const json& requireMember(const json& params, const char* name);
std::string requireString(const json& params, const char* name);
int64_t requireInt(const json& params, const char* name);
bool requireBool(const json& params, const char* name);
std::string optionalString(const json& params, const char* name, const std::string& fallback = "");
// A member that must be present and is text or null (an id that clears a selection).
std::optional<std::string> requireTextOrNull(const json& params, const char* name);
const json& requireObject(const json& params, const char* name);

}  // namespace tavrin

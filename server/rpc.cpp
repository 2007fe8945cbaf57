/*
 * Implements the reply object, the method registry and the param helpers that the bridge's
 * JSON-RPC layer is built on. An RpcReply is a handle to one shared State, so every copy of it
 * answers the same call, and only the first answer goes out. The registry stores each handler
 * together with a pointer to its described params. dispatch posts to the loop, looks the entry up
 * under the mutex, checks the params against the description, and then runs the handler through
 * answerFailures. addLoop and addJob wrap plain functions, and addJob moves the work onto the job
 * pool.
 */
#include "server/rpc.h"

#include "server/api_description.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace tavrin {

// Shared by every copy of a reply, including the ones captured in lambdas and held in a
// connection's call map, so there is one answered flag and one cancel source per call.
struct RpcReply::State {
  Send send;
  std::weak_ptr<RpcPeer> peer;
  CancelSource cancel;
  std::atomic<bool> answered{false};
};

RpcReply::RpcReply(Send send, std::weak_ptr<RpcPeer> peer) : state_(std::make_shared<State>()) {
  state_->send = std::move(send);
  state_->peer = std::move(peer);
}

void RpcReply::result(json value) const {
  // exchange returns the old value, so only the first caller, from whatever thread, sees false and
  // sends. The flag is set even when there is no send function.
  if (state_->answered.exchange(true)) return;
  json response = json::object();
  response["result"] = std::move(value);
  // An empty Send drops the answer, but the call still counts as answered.
  if (state_->send) state_->send(std::move(response));
}

void RpcReply::error(int code, const std::string& message, json data) const {
  if (state_->answered.exchange(true)) return;
  json err = {{"code", code}, {"message", message}};
  // The default null data leaves "data" out of the error object.
  if (!data.is_null()) err["data"] = std::move(data);
  json response = json::object();
  response["error"] = std::move(err);
  if (state_->send) state_->send(std::move(response));
}

void RpcReply::fail(const std::exception& e) const {
  // InvalidParams derives from Error, so it must be tested first; in the other order it would be
  // answered -32000.
  if (dynamic_cast<const InvalidParams*>(&e)) {
    error(rpc::kInvalidParams, e.what());
  } else if (dynamic_cast<const Error*>(&e)) {
    error(rpc::kSystemError, e.what());
  } else {
    // Any other std::exception becomes -32603 and carries its what() text.
    error(rpc::kInternalError, e.what());
  }
}

CancelToken RpcReply::token() const { return state_->cancel.token(); }

void RpcReply::cancelCall() const { state_->cancel.cancel(); }

bool RpcReply::answered() const { return state_->answered.load(); }

// Returns null once the connection is gone, because the reply holds only a weak pointer and never
// keeps the connection alive.
std::shared_ptr<RpcPeer> RpcReply::peer() const { return state_->peer.lock(); }

namespace {

// Runs a handler and turns whatever it throws into the call's error answer.
template <class F>
void answerFailures(const RpcReply& reply, F&& run) {
  try {
    run();
  } catch (const std::exception& e) {
    reply.fail(e);
  } catch (...) {
    // Thrown values that are not std::exception have no text, so they get a fixed message.
    reply.error(rpc::kInternalError, "Internal error");
  }
}

}  // namespace

void RpcRegistry::add(const std::string& method, Handler handler) {
  // The description is looked up before the lock is taken. entry.params points into the described
  // method's JSON; it is not a copy.
  const json* described = ApiDescription::builtIn().method(method);
  Entry entry{std::move(handler), nullptr};
  if (described) {
    // A described method without "params", or an undescribed one, keeps nullptr, and dispatch then
    // skips the check.
    if (auto params = described->find("params"); params != described->end()) entry.params = &*params;
  }
  std::lock_guard lock(mutex_);
  // operator[] replaces an earlier entry of the same name.
  methods_[method] = std::move(entry);
}

void RpcRegistry::addLoop(const std::string& method, std::function<json(const json&)> fn) {
  add(method, [fn = std::move(fn)](const json& params, RpcReply reply) {
    // fn runs synchronously on the loop, and its exceptions become error answers.
    answerFailures(reply, [&] { reply.result(fn(params)); });
  });
}

void RpcRegistry::addJob(const std::string& method, std::function<json(const json&, const CancelToken&)> fn) {
  // Shared so that copying the handler, or each posted job, copies only a pointer.
  auto shared = std::make_shared<std::function<json(const json&, const CancelToken&)>>(std::move(fn));
  add(method, [this, shared](const json& params, RpcReply reply) {
    // params and reply are captured by value because the task outlives dispatch's references.
    // reply.token() lets fn see the connection close.
    pool_.post([shared, params, reply] {
      answerFailures(reply, [&] { reply.result((*shared)(params, reply.token())); });
    });
  });
}

void RpcRegistry::dispatch(const std::string& method, const json& params, RpcReply reply) {
  // method and params are copied into the task because the caller's values may be gone by the time
  // the loop runs it.
  loop_.post([this, method, params, reply] {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      auto it = methods_.find(method);
      // The entry is copied out so the handler runs without the mutex held; a handler calling add
      // or has would otherwise deadlock.
      if (it != methods_.end()) entry = it->second;
    }
    // A default Entry has an empty handler, which means the method was not found.
    if (!entry.handler) {
      reply.error(rpc::kMethodNotFound, "Method not found: " + method);
      return;
    }
    if (entry.params) {
      if (auto problem = ApiDescription::builtIn().check().problem(params, *entry.params)) {
        reply.error(rpc::kInvalidParams, "Invalid params: " + *problem);
        return;
      }
    }
    // Covers handlers that throw synchronously. A handler that answers later must report its own
    // failures through the reply.
    answerFailures(reply, [&] { entry.handler(params, reply); });
  });
}

json RpcRegistry::describe() const {
  const ApiDescription& description = ApiDescription::builtIn();
  const json& document = description.document();
  json methods = json::object();
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, entry] : methods_) {
      const json* described = description.method(name);
      // Only registered names are listed. One the description lacks gets {}.
      methods[name] = described ? *described : json::object();
    }
  }
  return {{"$defs", document["$defs"]}, {"stores", document["stores"]}, {"methods", std::move(methods)}};
}

// std::map iterates by key, so the names come out sorted.
std::vector<std::string> RpcRegistry::methods() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  names.reserve(methods_.size());
  for (const auto& [name, entry] : methods_) names.push_back(name);
  return names;
}

bool RpcRegistry::has(const std::string& method) const {
  std::lock_guard lock(mutex_);
  return methods_.count(method) > 0;
}

const json& requireMember(const json& params, const char* name) {
  if (!params.is_object()) throw InvalidParams("Params must be an object");
  auto it = params.find(name);
  if (it == params.end()) throw InvalidParams(std::string("Missing parameter: ") + name);
  return *it;
}

std::string requireString(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  if (!v.is_string()) throw InvalidParams(std::string("Parameter ") + name + " must be a string");
  return v.get<std::string>();
}

int64_t requireInt(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  if (v.is_number_integer()) {
    // Rejects unsigned values above INT64_MAX instead of wrapping them; 2^63 gives "out of range".
    if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) {
      throw InvalidParams(std::string("Parameter ") + name + " is out of range");
    }
    return v.get<int64_t>();
  }
  // JavaScript has one number type; an integral double (1e3) is still an integer.
  if (v.is_number_float()) {
    const double d = v.get<double>();
    // The 9.2e18 bound stays below INT64_MAX, so the cast is defined, and NaN fails every
    // comparison. 1e3 returns 1000, while 2.5 fails the trunc test and is reported as not an
    // integer.
    if (d >= -9.2e18 && d <= 9.2e18 && d == std::trunc(d)) {
      return static_cast<int64_t>(d);
    }
  }
  throw InvalidParams(std::string("Parameter ") + name + " must be an integer");
}

bool requireBool(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  if (!v.is_boolean()) throw InvalidParams(std::string("Parameter ") + name + " must be a boolean");
  return v.get<bool>();
}

std::string optionalString(const json& params, const char* name, const std::string& fallback) {
  if (!params.is_object()) return fallback;
  auto it = params.find(name);
  // A null member counts as absent. Non-object params also fall back, where requireMember would
  // throw.
  if (it == params.end() || it->is_null()) return fallback;
  if (!it->is_string()) throw InvalidParams(std::string("Parameter ") + name + " must be a string");
  return it->get<std::string>();
}

std::optional<std::string> requireTextOrNull(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  // The member must be present; null gives nullopt, while a missing member throws.
  if (v.is_null()) return std::nullopt;
  if (!v.is_string()) throw InvalidParams(std::string(name) + " must be text or null");
  return v.get<std::string>();
}

const json& requireObject(const json& params, const char* name) {
  const json& v = requireMember(params, name);
  if (!v.is_object()) throw InvalidParams(std::string(name) + " must be an object");
  return v;
}

}  // namespace tavrin

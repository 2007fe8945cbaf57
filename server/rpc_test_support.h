#pragma once
// Calling a bridge method in a test without a socket: the answer object ({"result": ...} or
// {"error": ...}) as the connection would send it.
#include <future>
#include <memory>
#include <string>

#include "server/rpc.h"

namespace tavrin::test {

// The answer once it comes (the method may answer from another thread, later).
inline std::future<json> callLater(RpcRegistry& rpc, const std::string& method, const json& params) {
  auto answer = std::make_shared<std::promise<json>>();
  rpc.dispatch(method, params, RpcReply([answer](json response) { answer->set_value(std::move(response)); }));
  return answer->get_future();
}

inline json callAndWait(RpcRegistry& rpc, const std::string& method, const json& params) {
  return callLater(rpc, method, params).get();
}

}  // namespace tavrin::test

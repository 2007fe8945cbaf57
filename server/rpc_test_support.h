#pragma once
// Calling a bridge method in a test without a socket: the answer object ({"result": ...} or
// {"error": ...}) as the connection would send it. Every result is checked against the
// method's description, so a description that says less or other than the method answers
// fails the test that calls it.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "server/api_description.h"
#include "server/rpc.h"

namespace tavrin::test {

// The answer once it comes (the method may answer from another thread, later).
inline std::future<json> callLater(RpcRegistry& rpc, const std::string& method, const json& params) {
  auto answer = std::make_shared<std::promise<json>>();
  rpc.dispatch(method, params, RpcReply([answer, method](json response) {
    if (auto result = response.find("result"); result != response.end()) {
      if (auto problem = ApiDescription::builtIn().resultProblem(method, *result))
        ADD_FAILURE() << method << " answered what its description does not allow: " << *problem << "\n"
                      << result->dump();
    }
    answer->set_value(std::move(response));
  }));
  return answer->get_future();
}

inline json callAndWait(RpcRegistry& rpc, const std::string& method, const json& params) {
  return callLater(rpc, method, params).get();
}

}  // namespace tavrin::test

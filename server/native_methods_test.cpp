// The native.* bridge methods: argument shapes (bytes as base64 or numbers 0-255), results as
// the UI receives them, and error codes.
#include "server/native_methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/base/app_loop.h"
#include "core/base/base64.h"
#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/testsupport/temp_dir.h"
#include "server/rpc.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;

// The fixture runs a simulated HTTP server, a file scope rooted at a temp folder, an app loop and
// a two-thread job pool. The upload route stores each request body under the mutex, and
// uploadedBody reads it under the same lock.
class NativeMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("POST", "/upload/image", [this](const SimRequest& r) {
      std::lock_guard lock(mutex);
      uploaded = r.body;
      return SimResponse::json({{"name", "a.png"}});
    });
    server.route("GET", "/bytes", [](const SimRequest&) {
      // The body holds a NUL and an 0xff byte to show the bytes pass through untouched. The length
      // 3 is given so the NUL does not end the string.
      return SimResponse::text(std::string("\0\xff\x01", 3), 200, "image/png");
    });
    server.start();
    scope.addRoot(root.path());
    loop.start();
    // The server and the loop are started before the methods are registered, so every call the
    // tests make finds both running.
    registerNativeMethods(rpc, scope);
  }
  void TearDown() override {
    // Jobs are joined before the loop stops, so no job is still at work when the loop goes down.
    jobs.join();
    loop.stop();
  }

  // The answer object ({"result": ...} or {"error": ...}) of one call.
  json call(const std::string& method, const json& params) {
    // The promise is held by a shared_ptr because the reply keeps its own copy of the lambda.
    // get() blocks until the loop or a job answers.
    auto answer = std::make_shared<std::promise<json>>();
    rpc.dispatch(method, params,
                 RpcReply([answer](json response) { answer->set_value(response); }));
    return answer->get_future().get();
  }

  std::string uploadedBody() {
    std::lock_guard lock(mutex);
    return uploaded;
  }

  SimHttpServer server;
  test::TempDir root;
  FileScope scope;
  AppLoop loop;
  JobPool jobs{2};
  RpcRegistry rpc{loop, jobs};
  std::mutex mutex;
  std::string uploaded;
};

TEST_F(NativeMethodsTest, BytesArriveAsNumbersOrBase64) {
  const std::string png("\x89PNG", 4);
  // The same four bytes are sent once as numbers (137 is 0x89) and once as base64; both forms must
  // reach the server unchanged.
  for (const json& imageData : {json::array({137, 80, 78, 71}), json(base64Encode(png))}) {
    const json answer = call("native.upload_image", {{"url", server.baseUrl() + "/upload/image"},
                                                     {"imageData", imageData},
                                                     {"filename", "a.png"}});
    EXPECT_EQ(answer, json({{"result", "a.png"}})) << imageData;
    // The raw bytes are looked for right after a header block's blank line and before a CRLF,
    // where a multipart part carries them.
    EXPECT_NE(uploadedBody().find("\r\n\r\n" + png + "\r\n"), std::string::npos);
  }
}

TEST_F(NativeMethodsTest, MalformedArgumentsAreInvalidParams) {
  const std::string url = server.baseUrl() + "/upload/image";
  // The cases are a number over 255, a negative number, a fraction, a string element, text that is
  // not base64, an object, a missing imageData and a missing filename.
  const json cases[] = {
      {{"url", url}, {"imageData", {1, 256}}, {"filename", "a.png"}},
      {{"url", url}, {"imageData", {-1}}, {"filename", "a.png"}},
      {{"url", url}, {"imageData", {1.5}}, {"filename", "a.png"}},
      {{"url", url}, {"imageData", {"1"}}, {"filename", "a.png"}},
      {{"url", url}, {"imageData", "not base64!"}, {"filename", "a.png"}},
      {{"url", url}, {"imageData", json::object()}, {"filename", "a.png"}},
      {{"url", url}, {"filename", "a.png"}},
      {{"url", url}, {"imageData", {1}}},
  };
  for (const json& params : cases) {
    const json answer = call("native.upload_image", params);
    EXPECT_EQ(answer["error"]["code"], rpc::kInvalidParams) << params;
  }
  const json badHeaders =
      call("native.http_request", {{"method", "GET"}, {"url", url}, {"headers", {{"X-A", 1}}}});
  EXPECT_EQ(badHeaders["error"]["code"], rpc::kInvalidParams);
}

TEST_F(NativeMethodsTest, ResultsAsTheUiReceivesThem) {
  EXPECT_EQ(call("native.download_image", {{"url", server.baseUrl() + "/bytes"}}),
            json({{"result", base64Encode(std::string("\0\xff\x01", 3))}}));

  // A lower-case method and a null body are accepted. A 404 answer arrives as a result carrying
  // its status, not as an error.
  const json answer = call("native.http_request", {{"method", "get"},
                                                   {"url", server.baseUrl() + "/missing"},
                                                   {"headers", json::object()},
                                                   {"body", nullptr}});
  EXPECT_EQ(answer["result"]["status"], 404);
  EXPECT_TRUE(answer["result"]["headers"].is_object());
}

TEST_F(NativeMethodsTest, FailuresCarryTheSystemText) {
  test::TempDir elsewhere;
  const std::string outside = (elsewhere / "a.png").string();
  // A path under an unrelated temp folder lies outside the scope's only root.
  const json answer = call("native.read_local_file_to_base64", {{"path", outside}});
  EXPECT_EQ(answer["error"]["code"], rpc::kSystemError);
  EXPECT_EQ(answer["error"]["message"],
            "Access denied: " + outside + " is outside the allowed folders");

  const json download =
      call("native.download_file_to_path",
           {{"url", server.baseUrl() + "/missing"}, {"savePath", (root / "v.mp4").string()}});
  // A failed HTTP status on a download comes back as the error message, with the status code and
  // its text.
  EXPECT_EQ(download["error"]["message"], "Request failed with status: 404 Not Found");
}

}  // namespace
}  // namespace tavrin

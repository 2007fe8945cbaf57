// The ComfyUI client against a stand-in server on a real socket, answering as a ComfyUI server
// does (under a path prefix, like servers behind a proxy).
#include "core/comfyui/comfyui_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/base/error.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;

TEST(ComfyUiClientUrl, JoinsWithExactlyOneSlash) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://127.0.0.1:8188", "/prompt", "http://127.0.0.1:8188/prompt"},
      {"http://127.0.0.1:8188/", "/prompt", "http://127.0.0.1:8188/prompt"},
      {"https://gpu.example/comfy//", "prompt", "https://gpu.example/comfy/prompt"},
      {"https://gpu.example/comfy", "//history/x", "https://gpu.example/comfy/history/x"},
  };
  for (const auto& [base, path, expected] : cases)
    EXPECT_EQ(ComfyUiClient(base).url(path), expected) << base << " + " << path;
}

class ComfyUiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("*", "/api/", [this](const SimRequest& r) {
      std::lock_guard lock(mutex);
      seen.push_back(r);
      return answer(r);
    });
    server.start();
  }

  SimResponse answer(const SimRequest& r) {
    const std::string path = r.path.substr(4);
    if (path == "/upload/image")
      return SimResponse::json({{"name", "probe_in.png"}, {"subfolder", ""}, {"type", "input"}});
    if (path == "/prompt")
      return SimResponse::json({{"prompt_id", "p-1"}, {"number", 0}, {"node_errors", {}}});
    if (path == "/history/p 1") return SimResponse::json({{"p 1", {{"outputs", json::object()}}}});
    if (path == "/view") return SimResponse::text("PNGBYTES", 200, "image/png");
    if (path == "/interrupt") return SimResponse::text("", 200);
    if (path == "/object_info/LoadImage")
      return SimResponse::json(
          {{"LoadImage", {{"input", {{"required", {{"image", {{"a.png"}}}}}}}}}});
    if (path == "/object_info/Blank") return SimResponse::json(json::object());
    if (path == "/object_info/Broken") return SimResponse::text("oops", 500);
    if (path == "/system_stats") {
      if (r.header("authorization") == "Bearer wrong") return SimResponse::text("", 401);
      return SimResponse::json({{"system", {{"os", "posix"}}}, {"devices", json::array()}});
    }
    return SimResponse::text("", 404);
  }

  SimRequest last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }

  SimHttpServer server;
  std::mutex mutex;
  std::vector<SimRequest> seen;
};

TEST_F(ComfyUiClientTest, JobCallsReachTheirRoutes) {
  const ComfyUiClient client(server.baseUrl() + "/api/");

  EXPECT_EQ(client.uploadImage("bytes", "in.png"), "probe_in.png");
  EXPECT_EQ(last().path, "/api/upload/image");

  const json graph = {{"1", {{"class_type", "EmptyImage"}, {"inputs", json::object()}}}};
  EXPECT_EQ(client.submitPrompt("client-1", graph), "p-1");
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "client-1"}, {"prompt", graph}}));

  EXPECT_EQ(client.history("p 1"), json({{"p 1", {{"outputs", json::object()}}}}));

  EXPECT_EQ(client.view("out 1&2.png", "sub/dir", "output"), "PNGBYTES");
  const SimRequest view = last();
  EXPECT_EQ(view.query.at("filename"), "out 1&2.png");
  EXPECT_EQ(view.query.at("subfolder"), "sub/dir");
  EXPECT_EQ(view.query.at("type"), "output");

  client.interrupt("client-1");
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "client-1"}}));
}

TEST_F(ComfyUiClientTest, ObjectInfoIsEmptyForClassesTheServerLacks) {
  const ComfyUiClient client(server.baseUrl() + "/api");
  const std::optional<json> loadImage = client.objectInfo("LoadImage");
  ASSERT_TRUE(loadImage.has_value());
  EXPECT_EQ((*loadImage)["input"]["required"]["image"][0], json({"a.png"}));
  EXPECT_EQ(client.objectInfo("NoSuchNode"), std::nullopt);  // 404
  EXPECT_EQ(client.objectInfo("Blank"), std::nullopt);       // {}
  EXPECT_THROW(client.objectInfo("Broken"), Error);
}

TEST_F(ComfyUiClientTest, SystemStatsSendsTheKeyAsBearer) {
  const ComfyUiClient client(server.baseUrl() + "/api");
  EXPECT_EQ(client.systemStats("k-1")["system"]["os"], "posix");
  EXPECT_EQ(last().header("authorization"), "Bearer k-1");
  client.systemStats();
  EXPECT_EQ(last().headers.count("authorization"), 0u);
  try {
    client.systemStats("wrong");
    ADD_FAILURE() << "a refused key must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Request failed with status: 401 Unauthorized");
  }
}

TEST_F(ComfyUiClientTest, HistoryAnswered404Fails) {
  const ComfyUiClient client(server.baseUrl() + "/elsewhere");
  try {
    client.history("p-1");
    ADD_FAILURE() << "a 404 must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Fetch history failed: 404 Not Found");
  }
}

}  // namespace
}  // namespace tavrin

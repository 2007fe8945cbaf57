#include "core/project/connection_tester.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/base/error.h"
#include "core/base/log.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

bool logged(const std::string& needle) {
  for (const auto& l : log::recent())
    if (l.text.find(needle) != std::string::npos) return true;
  return false;
}

ApiConfig config(const std::string& provider, const std::string& baseUrl, const std::string& key = "") {
  ApiConfig c;
  c.name = "test";
  c.provider = provider;
  c.baseUrl = baseUrl;
  c.apiKey = key;
  return c;
}

TEST(ConnectionTestUrlTest, ComfyUiServersAreTestedAtTheirSystemStats) {
  struct Case {
    std::string provider, baseUrl, url;
  };
  for (const auto& c : std::vector<Case>{
           {"comfyui", "http://127.0.0.1:8188/", "http://127.0.0.1:8188/system_stats"},
           {"comfyui", "http://127.0.0.1:8188", "http://127.0.0.1:8188/system_stats"},
           {"openai", "https://api.example/v1/", "https://api.example/v1/"},
           {"n8n", "https://hooks.example/webhook/x", "https://hooks.example/webhook/x"}}) {
    EXPECT_EQ(connectionTestUrl(config(c.provider, c.baseUrl)), c.url) << c.baseUrl;
  }
}

class ConnectionTesterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::clearRecent();
    server.route("GET", "/", [this](const sim::SimRequest& r) {
      std::lock_guard lock(mutex);
      paths.push_back(r.path);
      authorizations.push_back(r.header("authorization"));
      if (r.path.starts_with("/locked")) return sim::SimResponse::json({{"error", "no"}}, 401);
      if (r.path.starts_with("/broken")) return sim::SimResponse::text("oops", 500);
      return sim::SimResponse::json({{"system", {{"os", "posix"}}}});
    });
    server.start();
  }
  void TearDown() override { server.stop(); }

  sim::SimHttpServer server;
  std::mutex mutex;
  std::vector<std::string> paths, authorizations;
};

TEST_F(ConnectionTesterTest, EveryStatusIsReportedWithTheAddressTested) {
  const auto ok = testConnection(config("comfyui", server.baseUrl() + "/"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.url, server.baseUrl() + "/system_stats");
  EXPECT_EQ(paths.back(), "/system_stats");
  EXPECT_TRUE(logged("Testing connection to " + server.baseUrl() + "/system_stats"));

  EXPECT_EQ(testConnection(config("openai", server.baseUrl() + "/locked")).status, 401);
  EXPECT_EQ(testConnection(config("openai", server.baseUrl() + "/broken")).status, 500);
}

TEST_F(ConnectionTesterTest, TheBearerHeaderIsSentOnlyWithAKey) {
  testConnection(config("openai", server.baseUrl() + "/v1", "sk-test"));
  testConnection(config("openai", server.baseUrl() + "/v1"));
  ASSERT_EQ(authorizations.size(), 2u);
  EXPECT_EQ(authorizations[0], "Bearer sk-test");
  EXPECT_EQ(authorizations[1], "");
  EXPECT_FALSE(logged("sk-test"));
}

TEST_F(ConnectionTesterTest, NoAddressSendsNothingAndAnUnreachableServerFails) {
  try {
    testConnection(config("comfyui", ""));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "请输入 Base URL");
  }
  EXPECT_TRUE(paths.empty());

  sim::SimHttpServer gone;
  gone.start();
  const std::string url = gone.baseUrl();
  gone.stop();
  try {
    testConnection(config("comfyui", url));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_FALSE(std::string(e.what()).empty());
  }
  EXPECT_TRUE(logged("Connection failed"));
}

}  // namespace
}  // namespace tavrin

/*
 * Checks the connection test end to end: connectionTestUrl is checked as a plain mapping from
 * provider and base address, then testConnection runs over real sockets against a chat simulator,
 * an image-server simulator and two plain HTTP servers. The fixture starts every server before
 * each test and stops them after it. The hook and elsewhere handlers record each Authorization
 * header they receive under one mutex, because the handlers may run off the test's thread. The
 * tests then compare those records, the captured log and the returned results to show which title,
 * text, status and address each kind of endpoint and failure yields, and where the key goes.
 */
#include "core/project/connection_tester.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/testsupport/log_capture.h"
#include "tools/sim/chat_service.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using test::logged;

// Builds a minimal record with only name, provider, base address and key set; the key defaults to
// empty so a case can show what is sent without one.
ApiConfig config(const std::string& provider, const std::string& baseUrl, const std::string& key = "") {
  ApiConfig c;
  c.name = "test";
  c.provider = provider;
  c.baseUrl = baseUrl;
  c.apiKey = key;
  return c;
}

// The rows trace the suffix handling: a trailing slash is cut before /system_stats or /models is
// added, and a base ending in /chat/completions loses that part too. Relay and webhook kinds are
// asked at their address exactly as written, trailing slash kept, because the reachability branch
// returns the unmodified base.
TEST(ConnectionTestUrlTest, EachKindIsAskedWhereItAnswers) {
  struct Case {
    std::string provider, baseUrl, url;
  };
  for (const auto& c : std::vector<Case>{
           {"comfyui", "http://127.0.0.1:8188/", "http://127.0.0.1:8188/system_stats"},
           {"comfyui", "http://127.0.0.1:8188", "http://127.0.0.1:8188/system_stats"},
           {"openai", "https://api.example/v1/", "https://api.example/v1/models"},
           {"volcano", "https://ark.example/api/v3", "https://ark.example/api/v3/models"},
           {"openai", "https://api.example/v1/chat/completions", "https://api.example/v1/models"},
           {"yunwu", "https://relay.example", "https://relay.example"},
           {"n8n", "https://hooks.example/webhook/x", "https://hooks.example/webhook/x"},
           {"custom", "https://hooks.example/img/", "https://hooks.example/img/"}}) {
    // The provider and base in the message name the failing row, which the loop alone would not.
    EXPECT_EQ(connectionTestUrl(config(c.provider, c.baseUrl)), c.url) << c.provider << " " << c.baseUrl;
  }
}

// Every kind against the simulator of its service (webhooks and the relay against a plain HTTP
// server standing in for them), over real sockets.
class ConnectionTesterTest : public ::testing::Test {
 protected:
  // Clearing the recent log first means the logged checks see only lines written during this test;
  // the chat simulator requires one key, so a wrong or missing key draws 401.
  void SetUp() override {
    log::clearRecent();
    comfy.start();
    chat.setRequiredKey("sk-right");
    chat.start();
    // Like n8n, the webhook answers a GET it does not serve with 404.
    hook.route("GET", "/", [this](const sim::SimRequest& r) {
      std::lock_guard lock(mutex);
      authorizations.push_back(r.header("authorization"));
      if (r.path.starts_with("/locked")) return sim::SimResponse::json({{"message", "Authorization data is wrong!"}}, 403);
      if (r.path.starts_with("/broken")) return sim::SimResponse::text("oops", 500);
      // The redirect points at a second server so the key test can see whether the Authorization
      // header crosses to another host.
      if (r.path.starts_with("/moved")) {
        sim::SimResponse moved = sim::SimResponse::text("", 302);
        moved.headers.emplace_back("Location", elsewhere.baseUrl() + "/landing");
        return moved;
      }
      return sim::SimResponse::json({{"message", "This webhook is not registered for GET requests"}}, 404);
    });
    // Answers only after five seconds, far past the 300 ms limit the timeout test passes, so the
    // transfer gives up before any answer comes.
    hook.route("GET", "/silent", [](const sim::SimRequest&) {
      sim::SimResponse r = sim::SimResponse::text("late");
      r.delay = std::chrono::seconds(5);
      return r;
    });
    hook.start();
    elsewhere.route("GET", "/", [this](const sim::SimRequest& r) {
      std::lock_guard lock(mutex);
      elsewhereAuthorizations.push_back(r.header("authorization"));
      return sim::SimResponse::text("landed");
    });
    elsewhere.start();
  }
  void TearDown() override {
    hook.stop();
    elsewhere.stop();
    chat.stop();
    comfy.stop();
  }

  sim::ComfyUiSim comfy;
  sim::ChatSim chat;
  // hook stands in for webhooks and relays; elsewhere only serves as the redirect target.
  sim::SimHttpServer hook, elsewhere;
  std::mutex mutex;
  std::vector<std::string> authorizations, elsewhereAuthorizations;
};

TEST_F(ConnectionTesterTest, EachKindIsTestedAsItIsUsedAndFailuresSayWhatToDo) {
  // Starting and then stopping a server leaves an address that just had a listener and now has
  // none, so connecting there is refused instead of timing out.
  sim::SimHttpServer gone;
  gone.start();
  const std::string nothingListening = gone.baseUrl();
  gone.stop();

  struct Case {
    const char* what;
    ApiConfig config;
    bool ok;
    std::string title;
    std::string textStart;  // the text begins so
    int status;
  };
  // A status of 0 means no HTTP answer came; those expected texts end in an opening full-width
  // parenthesis because the transfer's own message follows the advice inside parentheses.
  const std::vector<Case> cases = {
      {"ComfyUI server", config("comfyui", comfy.baseUrl() + "/"), true, "连接成功", "成功连接到服务器", 200},
      {"chat endpoint with its key", config("openai", chat.baseUrl(), "sk-right"), true, "连接成功",
       "成功连接到服务器", 200},
      {"chat endpoint named by its chat address", config("volcano", chat.baseUrl() + "/chat/completions", "sk-right"),
       true, "连接成功", "成功连接到服务器", 200},
      {"chat endpoint with a wrong key", config("openai", chat.baseUrl(), "sk-wrong"), false, "连接成功但认证失败",
       "服务器可访问，但 API Key 可能无效", 401},
      {"chat endpoint without a key", config("volcano", chat.baseUrl()), false, "连接成功但认证失败",
       "服务器可访问，但 API Key 可能无效", 401},
      {"ComfyUI kind at a chat address", config("comfyui", chat.rootUrl()), false, "连接失败",
       "服务器返回状态码: 404。该地址没有 ComfyUI 的 /system_stats 接口", 404},
      {"chat kind at a ComfyUI address", config("openai", comfy.baseUrl(), "sk-right"), false, "连接失败",
       "服务器返回状态码: 404。该地址没有 OpenAI 兼容的 /models 接口", 404},
      {"ComfyUI server in trouble", config("comfyui", hook.baseUrl() + "/broken"), false, "连接失败",
       "服务器返回状态码: 500。服务器出错", 500},
      {"relay that answers a plain GET with 404", config("yunwu", hook.baseUrl(), "sk-relay"), true, "连接成功",
       "服务器可访问（状态码: 404）", 404},
      {"n8n webhook", config("n8n", hook.baseUrl() + "/webhook/abc"), true, "连接成功", "服务器可访问（状态码: 404）",
       404},
      {"webhook refusing its key", config("custom", hook.baseUrl() + "/locked", "wrong"), false,
       "连接成功但认证失败", "服务器可访问，但 API Key 可能无效", 403},
      {"nothing listening", config("comfyui", nothingListening), false, "连接失败",
       "无法连接到服务器：请检查地址和端口是否正确、服务是否已启动（", 0},
      {"not a web address", config("openai", "ftp://127.0.0.1:1/v1", "sk-right"), false, "连接失败",
       "地址格式不正确：请填写以 http:// 或 https:// 开头的完整地址（", 0},
  };
  // Every result, success or failure, must carry the address connectionTestUrl gives and must have
  // logged that address; failed results must also have logged a failure line.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ConnectionTestResult r = testConnection(c.config);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.title, c.title);
    EXPECT_TRUE(r.text.starts_with(c.textStart)) << r.text;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.url, connectionTestUrl(c.config));
    EXPECT_TRUE(logged("Testing connection to " + r.url));
    if (c.title == "连接失败") {
      EXPECT_TRUE(logged("Connection failed"));
    }
    if (c.status == 0) {
      EXPECT_TRUE(r.text.ends_with("）")) << "the technical detail follows in parentheses: " << r.text;
    }
  }
  // The first request the chat simulator saw comes from the first chat case, the one with the
  // right key, so it shows a GET of /v1/models with the key in bearer form.
  const auto asked = chat.requests();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.front().method, "GET");
  EXPECT_EQ(asked.front().target, "/v1/models");
  EXPECT_EQ(asked.front().authorization, "Bearer sk-right");
}

// An empty base address returns before any request is built, so hook records no header and the
// result carries no address.
TEST_F(ConnectionTesterTest, NoAddressSendsNothing) {
  const ConnectionTestResult r = testConnection(config("n8n", ""));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.title, "请输入 Base URL");
  EXPECT_EQ(r.url, "");
  EXPECT_TRUE(authorizations.empty());
}

// The seconds in the message are rounded up: (300 + 999) / 1000 = 1, so a limit under a second
// still reads as 1 second, not 0.
TEST_F(ConnectionTesterTest, ASilentServerIsReportedWhenTheTimeLimitPasses) {
  const ConnectionTestResult r =
      testConnection(config("custom", hook.baseUrl() + "/silent"), {}, std::chrono::milliseconds(300));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.title, "连接失败");
  EXPECT_TRUE(r.text.starts_with("连接超时：服务器在 1 秒内没有回答")) << r.text;
}

// Four requests reach hook in order; the expected headers show the webhook kinds send the key as
// written, the relay kind gets a Bearer prefix, and no key means an empty header.
TEST_F(ConnectionTesterTest, TheKeyGoesAsTheKindSendsItOnlyToItsOwnServerAndNeverToTheLog) {
  testConnection(config("n8n", hook.baseUrl() + "/webhook/a", "hook-secret"));
  testConnection(config("yunwu", hook.baseUrl(), "relay-secret"));
  testConnection(config("custom", hook.baseUrl() + "/webhook/b"));
  // /moved answers with a 302 to elsewhere; the result still counts as ok, and elsewhere must see
  // exactly one request with an empty Authorization header, so the redirect was followed without
  // carrying the key.
  const ConnectionTestResult moved = testConnection(config("custom", hook.baseUrl() + "/moved", "moved-secret"));
  EXPECT_TRUE(moved.ok);
  ASSERT_EQ(authorizations.size(), 4u);
  EXPECT_EQ(authorizations[0], "hook-secret");
  EXPECT_EQ(authorizations[1], "Bearer relay-secret");
  EXPECT_EQ(authorizations[2], "");
  EXPECT_EQ(authorizations[3], "moved-secret");
  ASSERT_EQ(elsewhereAuthorizations.size(), 1u) << "the redirect was followed";
  EXPECT_EQ(elsewhereAuthorizations[0], "") << "another server never gets the key";
  // None of the three keys may appear anywhere in the captured log.
  for (const char* key : {"hook-secret", "relay-secret", "moved-secret"}) EXPECT_FALSE(logged(key)) << key;
}

}  // namespace
}  // namespace tavrin

// The HTTP client's transport over real sockets: failures, time limits, cancellation,
// proxies from the environment and certificate verification.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/testsupport/tls_listener.h"

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;
using ::testing::HasSubstr;

// A GET of `url` with every other field at its default.
HttpRequest getRequest(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// The error text of a send that must fail with a plain Error (not a cancellation).
std::string failureOf(const HttpRequest& request, const CancelToken& cancel = {}) {
  try {
    HttpClient::send(request, cancel);
  } catch (const CancelledError& e) {
    ADD_FAILURE() << "cancelled: " << e.what();
    return e.what();
  } catch (const Error& e) {
    return e.what();
  }
  // Reached only when send returned an answer.
  ADD_FAILURE() << "no error for " << request.url;
  return {};
}

TEST(HttpClientTransport, RefusedConnectionIsAnError) {
  // The port of a server that started and was destroyed at the end of this block, so nothing is
  // expected to listen on it.
  uint16_t closedPort = 0;
  {
    SimHttpServer probe;
    probe.start();
    closedPort = probe.port();
  }
  const std::string text =
      failureOf(getRequest("http://127.0.0.1:" + std::to_string(closedPort) + "/"));
  EXPECT_FALSE(text.empty());
}

TEST(HttpClientTransport, BrokenAnswersAreErrors) {
  SimHttpServer server;
  server.route("GET", "/dropped", [](const SimRequest&) {
    SimResponse res;
    // The server closes the connection without sending any answer.
    res.dropConnection = true;
    return res;
  });
  server.route("GET", "/truncated", [](const SimRequest&) {
    SimResponse res = SimResponse::text("only this");
    // Announces 1000 bytes but sends only 9 ("only this") and then closes, so the body ends early.
    res.headers.emplace_back("Content-Length", "1000");
    res.headers.emplace_back("Connection", "close");
    return res;
  });
  server.start();
  for (const char* path : {"/dropped", "/truncated"})
    EXPECT_FALSE(failureOf(getRequest(server.baseUrl() + path)).empty()) << path;
}

TEST(HttpClientTransport, InvalidRequestsSendNothing) {
  SimHttpServer server;
  std::atomic<int> arrived{0};
  server.route("*", "/", [&](const SimRequest&) {
    ++arrived;
    return SimResponse::text("ok");
  });
  server.start();

  auto with = [&](auto change) {
    HttpRequest request = getRequest(server.baseUrl() + "/x");
    change(request);
    return request;
  };
  // Each case must fail inside the client before anything is sent: CRLF in a header value, a space
  // in a header name, a method that is not a token, both body and multipart set, and a scheme
  // other than http or https.
  const HttpRequest cases[] = {
      with([](HttpRequest& r) { r.headers = {{"X-Ok", "a\r\nX-Injected: 1"}}; }),
      with([](HttpRequest& r) { r.headers = {{"Bad Name", "v"}}; }),
      with([](HttpRequest& r) { r.method = "GET / HTTP/1.1\r\nX: y"; }),
      with([](HttpRequest& r) {
        r.body = "x";
        r.multipart = Multipart().addText("a", "b");
      }),
      getRequest("file:///etc/passwd"),
  };
  for (const HttpRequest& request : cases) EXPECT_FALSE(failureOf(request).empty());
  // No case reached the server.
  EXPECT_EQ(arrived.load(), 0);
}

TEST(HttpClientTransport, TimeLimitEndsTheRequest) {
  SimHttpServer server;
  server.route("GET", "/slow", [](const SimRequest&) {
    SimResponse res = SimResponse::text("late");
    res.delay = std::chrono::seconds(30);
    return res;
  });
  server.start();
  HttpRequest request = getRequest(server.baseUrl() + "/slow");
  request.timeout = std::chrono::milliseconds(200);
  // The server would wait 30 s; the 200 ms limit ends the transfer with a message that quotes the
  // limit.
  EXPECT_EQ(failureOf(request), "Request timed out after 200 ms");
}

TEST(HttpClientTransport, CancelEndsATransferThatIsWaiting) {
  SimHttpServer server;
  std::atomic<bool> asked{false};
  // Nothing at all for 30 s, or one chunk and then nothing.
  server.route("GET", "/silent", [&](const SimRequest&) {
    asked = true;
    SimResponse res = SimResponse::text("late");
    res.delay = std::chrono::seconds(30);
    return res;
  });
  server.route("GET", "/stalled", [](const SimRequest&) {
    SimResponse res = SimResponse::text("");
    res.chunks = {{std::chrono::milliseconds(0), "first"}, {std::chrono::seconds(30), "never"}};
    return res;
  });
  server.start();

  // Cancels in two waiting states: before any answer byte, and in the middle of a body that has
  // stopped.
  for (const char* path : {"/silent", "/stalled"}) {
    SCOPED_TRACE(path);
    // Reset for each path, so the canceller for /stalled waits for the chunk and not the earlier
    // flag.
    asked = false;
    std::atomic<bool> gotChunk{false};
    CancelSource source;
    // Cancels only once the server handler has run or a chunk has arrived, so the transfer is
    // already waiting when the cancel comes.
    std::thread canceller([&] {
      test::waitUntil([&] { return asked.load() || gotChunk.load(); });
      source.cancel();
    });
    HttpHandlers handlers;
    handlers.onChunk = [&](std::string_view) { gotChunk = true; };
    try {
      HttpClient::send(getRequest(server.baseUrl() + path), source.token(), handlers);
      ADD_FAILURE() << "no error";
    } catch (const CancelledError& e) {
      EXPECT_STREQ(e.what(), "Cancelled");
    }
    canceller.join();
  }

  // A token cancelled before send also ends the call with CancelledError.
  CancelSource already;
  already.cancel();
  EXPECT_THROW(HttpClient::send(getRequest(server.baseUrl() + "/silent"), already.token()),
               CancelledError);
}

// Sets proxy variables for one test and puts the old values back afterwards.
class ProxyEnvironment {
 public:
  // Saves and then clears all eight variables, so no case inherits a proxy from the test's own
  // environment.
  ProxyEnvironment() {
    for (const char* name : kNames) {
      if (const char* v = std::getenv(name)) saved_[name] = v;
      unsetenv(name);
    }
  }
  // Restores the saved values and leaves unset the names that had no value before.
  ~ProxyEnvironment() {
    for (const char* name : kNames) {
      unsetenv(name);
      if (auto it = saved_.find(name); it != saved_.end()) setenv(name, it->second.c_str(), 1);
    }
  }
  // Clears all eight names first, so one case's variables never carry over into the next.
  void set(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY", "https_proxy",
                                           "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                           "no_proxy", "NO_PROXY"};
  std::map<std::string, std::string> saved_;
};

TEST(HttpClientTransport, ProxyComesFromTheEnvironment) {
  std::mutex mutex;
  std::vector<std::string> proxied;
  SimHttpServer proxy;
  // Records the request target; a request sent through a proxy carries the absolute URL, query
  // included.
  proxy.route("*", "/", [&](const SimRequest& r) {
    std::lock_guard lock(mutex);
    proxied.push_back(r.target);
    return SimResponse::text("via proxy");
  });
  proxy.start();
  SimHttpServer direct;
  direct.route("*", "/", [](const SimRequest&) { return SimResponse::text("direct"); });
  direct.start();

  const std::string p = proxy.baseUrl();
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::string answer;
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", p}}, "http://example.invalid/x?y=1", "via proxy"},
      {{{"http_proxy", p}}, "http://example.invalid/x?y=1", "via proxy"},
      {{{"ALL_PROXY", p}}, "http://example.invalid/x?y=1", "via proxy"},
      {{{"HTTP_PROXY", p}, {"NO_PROXY", "127.0.0.1"}}, direct.baseUrl() + "/d", "direct"},
      {{{"HTTPS_PROXY", p}}, direct.baseUrl() + "/d", "direct"},
  };
  ProxyEnvironment environment;
  for (const Case& c : cases) {
    environment.set(c.env);
    EXPECT_EQ(HttpClient::send(getRequest(c.url)).text(), c.answer) << c.env.begin()->first;
  }
  std::lock_guard lock(mutex);
  // Exactly the three proxied cases reached the proxy, each with the full absolute URL.
  EXPECT_EQ(proxied, std::vector<std::string>(3, "http://example.invalid/x?y=1"));
}

TEST(HttpClientTransport, UntrustedCertificateIsRefused) {
  test::SelfSignedTlsListener listener;
  const std::string text =
      failureOf(getRequest("https://127.0.0.1:" + std::to_string(listener.port()) + "/"));
  // A self-signed certificate fails verification, and the error text says so.
  EXPECT_THAT(text, HasSubstr("certificate"));
}

}  // namespace
}  // namespace tavrin

// The WebSocket client against real sockets: a simulator's WebSocket route, a plain TCP
// listener and a TLS listener with an untrusted certificate.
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

#include <future>
#include <thread>

#include "core/base/error.h"
#include "core/net/websocket_client.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;
using sim::SimWebSocket;
using sim::SimWebSocketRoute;
using ::testing::HasSubstr;

// A server whose /ws greets with the query's `name` and echoes every message.
struct EchoServer {
  // Runs the HTTP and WebSocket routes on a local port for the lifetime of the struct.
  SimHttpServer server;
  // The server side of the latest upgraded connection; onOpen runs on a server thread, so it is
  // read and written only under mutex.
  std::shared_ptr<SimWebSocket> socket;
  std::mutex mutex;

  EchoServer() {
    SimWebSocketRoute route;
    // The connection is stored before the greeting is sent, so once a test has read the greeting,
    // serverSide() returns it.
    route.onOpen = [this](const SimRequest& r, const std::shared_ptr<SimWebSocket>& s) {
      {
        std::lock_guard lock(mutex);
        socket = s;
      }
      const auto it = r.query.find("name");
      s->send("hello " + (it == r.query.end() ? std::string("?") : it->second));
    };
    route.onMessage = [](const std::shared_ptr<SimWebSocket>& s, const std::string& text) {
      s->send("echo " + text);
    };
    server.websocket("/ws", route);
    // A plain GET route on the same path; a greeting can only come from the upgraded route, never
    // from this text answer.
    server.route("GET", "/ws", [](const SimRequest&) { return SimResponse::text("plain GET"); });
    server.start();
  }
  std::string url(const std::string& query = "?name=a%20b") const {
    return "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws" + query;
  }
  std::shared_ptr<SimWebSocket> serverSide() {
    std::lock_guard lock(mutex);
    return socket;
  }
};

// Returns the error text of a connect that must fail; a cancel or a success records a test failure
// and returns an empty string, which also fails the caller's HasSubstr check.
std::string connectFailure(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  WebSocketClient client;
  try {
    client.connect(url, {}, timeout);
  } catch (const CancelledError& e) {
    ADD_FAILURE() << "cancelled: " << e.what();
    return {};
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "connected to " << url;
  return {};
}

TEST(WebSocketClient, ReceivesTheGreetingAndEchoesWhileAnotherThreadReads) {
  EchoServer echo;
  WebSocketClient client;
  client.connect(echo.url());
  EXPECT_TRUE(client.isOpen());
  EXPECT_EQ(client.read(), "hello a b");

  // One thread blocks in read() while this one sends.
  auto reader = std::async(std::launch::async, [&] { return client.read(); });
  // Sent while the async reader is blocked, so the echo reply is delivered to that reader.
  client.send("one");
  EXPECT_EQ(reader.get(), "echo one");
  client.send("two");
  EXPECT_EQ(client.read(), "echo two");
  client.close();
  EXPECT_FALSE(client.isOpen());
}

TEST(WebSocketClient, DroppedConnectionIsAnErrorNotACancel) {
  EchoServer echo;
  WebSocketClient client;
  client.connect(echo.url());
  ASSERT_EQ(client.read(), "hello a b");
  // drop() ends the connection without a close handshake, so the next read must throw Error rather
  // than return nullopt.
  echo.serverSide()->drop();
  EXPECT_THROW(
      {
        try {
          // The inner try tells a CancelledError apart from the plain Error that the outer check
          // expects.
          client.read();
        } catch (const CancelledError&) {
          FAIL() << "a lost connection is not a cancel";
        }
      },
      Error);
  EXPECT_FALSE(client.isOpen());
}

TEST(WebSocketClient, ServerStoppingEndsTheSocket) {
  EchoServer echo;
  WebSocketClient client;
  client.connect(echo.url());
  ASSERT_EQ(client.read(), "hello a b");
  echo.server.stop();  // returns only once the upgraded connection has ended
  EXPECT_THROW(client.read(), Error);
}

TEST(WebSocketClient, CancelWakesABlockedRead) {
  EchoServer echo;
  WebSocketClient client;
  client.connect(echo.url());
  ASSERT_EQ(client.read(), "hello a b");
  CancelSource source;
  std::thread canceller([&] {
    // The delay lets read() block first; the cancel must then wake it within the header's 100 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    source.cancel();
  });
  EXPECT_THROW(client.read(source.token()), CancelledError);
  canceller.join();
  // A cancelled read drops the connection.
  EXPECT_FALSE(client.isOpen());
}

TEST(WebSocketClient, CancelledBeforeConnectThrowsCancelled) {
  EchoServer echo;
  CancelSource source;
  // Cancelled before the call, so connect stops with CancelledError instead of completing the
  // upgrade.
  source.cancel();
  WebSocketClient client;
  EXPECT_THROW(client.connect(echo.url(), source.token()), CancelledError);
}

TEST(WebSocketClient, RefusedUpgradeNamesTheStatus) {
  SimHttpServer server;
  SimWebSocketRoute route;
  // Every upgrade is refused with status 403, which the connect error must name.
  route.refuse = [](const SimRequest&) -> std::optional<SimResponse> { return SimResponse::text("", 403); };
  server.websocket("/ws", route);
  server.start();
  const std::string text = connectFailure(server.baseUrl().replace(0, 4, "ws") + "/ws");
  EXPECT_THAT(text, HasSubstr("HTTP 403"));
}

TEST(WebSocketClient, PathWithoutSocketRouteIsRefused) {
  EchoServer echo;
  // Only /ws has a WebSocket route, so an upgrade to /other is answered with 404.
  EXPECT_THAT(connectFailure("ws://127.0.0.1:" + std::to_string(echo.server.port()) + "/other"),
              HasSubstr("HTTP 404"));
}

TEST(WebSocketClient, BadAddressesAndClosedPortsFail) {
  // A port nobody listens on: bind one, then close it.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname then
  // reads; once closed, nothing listens there and connecting is refused.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string closedPort = std::to_string(ntohs(addr.sin_port));
  close(fd);

  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {"http://127.0.0.1/ws", "Not a WebSocket address"},
      {"ws://", "Not a WebSocket address"},
      {"ws://127.0.0.1:99999/ws", "Not a WebSocket address"},
      {"ws://127.0.0.1:" + closedPort + "/ws", "connect"},
  };
  // The first three cases are rejected by the address parser (wrong scheme, empty host, port out
  // of range); the last fails only when dialing.
  for (const auto& c : cases) EXPECT_THAT(connectFailure(c.url), HasSubstr(c.expected)) << c.url;
}

TEST(WebSocketClient, SilentServerTimesOut) {
  // Accepts TCP but never answers the upgrade.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // listen() without accept(): the kernel completes the TCP handshake from the backlog, but
  // nothing ever answers the upgrade, so connect runs into its 200 ms timeout.
  listen(fd, 4);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string url = "ws://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/ws";
  EXPECT_THAT(connectFailure(url, std::chrono::milliseconds(200)),
              HasSubstr("WebSocket connect timed out after 200 ms"));
  // Closed only after the check, so the listener stays up for the whole wait.
  close(fd);
}

TEST(WebSocketClient, UntrustedCertificateIsRefused) {
  // A self-signed certificate fails verification against the system trust store, and the error
  // text says so.
  test::SelfSignedTlsListener listener;
  EXPECT_THAT(connectFailure("wss://127.0.0.1:" + std::to_string(listener.port()) + "/ws"),
              HasSubstr("certificate"));
}

}  // namespace
}  // namespace tavrin

// The WebSocket client against real sockets: a simulator's WebSocket route, a plain TCP
// listener and a TLS listener with an untrusted certificate.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "core/base/error.h"
#include "core/testsupport/blocking_socket.h"
#include "core/testsupport/tls_listener.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;
using sim::SimWebSocket;
using sim::SimWebSocketRoute;
using test::BlockingSocket;
using ::testing::HasSubstr;

// A server whose /ws greets with the query's `name`, then sends "second".
struct GreetingServer {
  // Started in the constructor, and stopped directly by the ServerStoppingEndsTheStream test.
  SimHttpServer server;
  // Set by onOpen and read by serverSide(), both under `mutex`. It stays null until a client has
  // completed the upgrade.
  std::shared_ptr<SimWebSocket> socket;
  std::mutex mutex;

  GreetingServer() {
    SimWebSocketRoute route;
    // Each upgrade stores the server side of the connection, then queues two text messages at
    // once. Clients therefore see "hello …" and then "second" before anything a test sends itself.
    route.onOpen = [this](const SimRequest& r, const std::shared_ptr<SimWebSocket>& s) {
      {
        std::lock_guard lock(mutex);
        socket = s;
      }
      const auto it = r.query.find("name");
      // The test expects the default query's "a%20b" to arrive here as "a b". With no name, the
      // greeting is "hello ?".
      s->send("hello " + (it == r.query.end() ? std::string("?") : it->second));
      s->send("second");
    };
    server.websocket("/ws", route);
    // A plain GET route on the same path as the WebSocket route; the /ws connections in these
    // tests still open the WebSocket.
    server.route("GET", "/ws", [](const SimRequest&) { return SimResponse::text("plain GET"); });
    server.start();
  }
  // The default query yields the "hello a b" greeting that the tests expect.
  std::string url(const std::string& query = "?name=a%20b") const {
    return "ws://127.0.0.1:" + std::to_string(server.port()) + "/ws" + query;
  }
  // Returns null before a client has connected. Tests call it only after reading both greetings,
  // so the upgrade has completed by then.
  std::shared_ptr<SimWebSocket> serverSide() {
    std::lock_guard lock(mutex);
    return socket;
  }
};

// Returns the text of the Error that connect throws. A connect that succeeds is reported as a test
// failure and returns empty, so the caller's HasSubstr check fails as well.
std::string connectFailure(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  BlockingSocket client;
  try {
    client.connect(url, timeout);
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "connected to " << url;
  return {};
}

// A loopback port with a listener that accepts TCP and never answers; closed on destruction.
struct SilentListener {
  // Created in the member initializer, so the constructor body can bind it at once.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int port = 0;
  // Without listen(), connecting to the port is refused, which gives the "connect" case. With
  // listen(), connections wait in a backlog of 4 that nothing accepts, so the upgrade never gets
  // an answer.
  explicit SilentListener(bool listening) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is left at zero, so the kernel picks a free one; getsockname reads it back.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    if (listening) listen(fd, 4);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }
  ~SilentListener() { close(fd); }
};

TEST(AsyncWebSocket, ReadsMessagesInOrderAndEndsCleanlyOnClose) {
  GreetingServer server;
  BlockingSocket client;
  client.connect(server.url());
  EXPECT_EQ(client.next(), "hello a b");
  EXPECT_EQ(client.next(), "second");
  client.close();
  // A close() from the client side ends the stream cleanly: next() returns nullopt instead of
  // throwing.
  EXPECT_EQ(client.next(), std::nullopt);
}

TEST(AsyncWebSocket, BinaryFramesAreCountedAndSkippedBetweenTextMessages) {
  GreetingServer server;
  BlockingSocket client;
  client.connect(server.url());
  ASSERT_EQ(client.next(), "hello a b");
  ASSERT_EQ(client.next(), "second");
  // A preview as servers send them: [u32 1 = preview][u32 2 = PNG][picture], here 20 MB, past
  // the size a whole-message read would accept.
  std::string preview("\0\0\0\1\0\0\0\2\x89PNG", 12);
  // 20u << 20 is 20,971,520 bytes, larger than the 16 MB limit that applies to text messages.
  preview.resize(20u << 20, 'x');
  // 196,613 bytes.
  const std::string text(64 * 1024 * 3 + 5, 't');  // read in several pieces
  server.serverSide()->sendBinary(preview);
  server.serverSide()->send(text);
  // A second, 4-byte binary frame between the two text messages.
  server.serverSide()->sendBinary(std::string("\0\0\0\1", 4));
  server.serverSide()->send("after");
  EXPECT_EQ(client.next(), text);
  EXPECT_EQ(client.next(), "after");
  // Only the two binary frames are recorded. Neither text message is among them, and the test
  // expects them to be in the order sent.
  const auto frames = client.binaryFrames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].size, preview.size());
  // The recorded head is the first 16 bytes: the 12 header bytes plus four of the 'x' fill.
  EXPECT_EQ(frames[0].head, preview.substr(0, 12) + "xxxx");
  EXPECT_EQ(frames[1].size, 4u);
  EXPECT_EQ(frames[1].head, std::string("\0\0\0\1", 4));
}

TEST(AsyncWebSocket, TextMessagePastTheLimitEndsTheConnection) {
  GreetingServer server;
  BlockingSocket client;
  client.connect(server.url());
  ASSERT_EQ(client.next(), "hello a b");
  ASSERT_EQ(client.next(), "second");
  // (16u << 20) + 1 is 16,777,217 bytes, one byte over the limit.
  server.serverSide()->send(std::string((16u << 20) + 1, 'a'));
  try {
    client.next();
    ADD_FAILURE() << "a text message past 16 MB must end the connection";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr("larger than 16 MB"));
  }
}

TEST(AsyncWebSocket, LostConnectionIsAnError) {
  GreetingServer server;
  BlockingSocket client;
  client.connect(server.url());
  ASSERT_EQ(client.next(), "hello a b");
  ASSERT_EQ(client.next(), "second");
  server.serverSide()->drop();
  // Unlike the clean close above, a dropped connection makes next() throw.
  EXPECT_THROW(client.next(), Error);
}

TEST(AsyncWebSocket, ServerStoppingEndsTheStream) {
  GreetingServer server;
  BlockingSocket client;
  client.connect(server.url());
  ASSERT_EQ(client.next(), "hello a b");
  ASSERT_EQ(client.next(), "second");
  // The lambda turns a nullopt from next() into an Error, so both ways of ending pass: a clean end
  // or a failure.
  server.server.stop();  // returns only once the upgraded connection has ended
  EXPECT_THROW(
      {
        if (!client.next()) throw Error("ended");
      },
      Error);
}

TEST(AsyncWebSocket, ConnectFailuresAreReadable) {
  SimHttpServer refusing;
  SimWebSocketRoute route;
  // Every upgrade on /ws is refused with a 403 and an empty body.
  route.refuse = [](const SimRequest&) -> std::optional<SimResponse> { return SimResponse::text("", 403); };
  refusing.websocket("/ws", route);
  refusing.start();
  GreetingServer greeting;
  SilentListener closed(false);

  const struct {
    std::string url;
    std::string expected;
  } cases[] = {
      {refusing.baseUrl().replace(0, 4, "ws") + "/ws", "HTTP 403"},
      {"ws://127.0.0.1:" + std::to_string(greeting.server.port()) + "/other", "HTTP 404"},
      {"http://127.0.0.1/ws", "Not a WebSocket address"},
      {"ws://", "Not a WebSocket address"},
      {"ws://127.0.0.1:99999/ws", "Not a WebSocket address"},
      {"ws://127.0.0.1:" + std::to_string(closed.port) + "/ws", "connect"},
  };
  // Streaming the URL names the failing case in the test output.
  for (const auto& c : cases) EXPECT_THAT(connectFailure(c.url), HasSubstr(c.expected)) << c.url;
}

TEST(AsyncWebSocket, SilentServerTimesOut) {
  SilentListener silent(true);
  // The 200 ms limit keeps the test short. The listener accepts TCP, so only the timeout can end
  // the attempt.
  EXPECT_THAT(connectFailure("ws://127.0.0.1:" + std::to_string(silent.port) + "/ws", std::chrono::milliseconds(200)),
              HasSubstr("timed out"));
}

TEST(AsyncWebSocket, UntrustedCertificateIsRefused) {
  test::SelfSignedTlsListener listener;
  EXPECT_THAT(connectFailure("wss://127.0.0.1:" + std::to_string(listener.port()) + "/ws"),
              HasSubstr("certificate"));
}

}  // namespace
}  // namespace tavrin

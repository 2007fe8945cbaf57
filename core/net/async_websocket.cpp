/*
 * A WebSocket client on Boost.Beast that runs all its work on one executor. connect resolves,
 * connects, runs a TLS handshake with peer and host-name checks when the URL is secure, then the
 * upgrade; done receives an empty string on success or an error text. readAll then loops through
 * readNext, taking up to 64 KiB at a time, joining text messages up to 16 MiB and reporting a
 * binary message only as its first 16 bytes and its size. close posts drop, which marks the socket
 * closed and closes it, so pending reads end through onEnd. Each handler holds shared_from_this,
 * keeping the object alive while an operation is pending.
 */
#include "core/net/async_websocket.h"

#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <fmt/format.h>

#include <utility>

#include "core/base/error.h"
#include "core/net/websocket_url.h"

namespace tavrin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {
// Messages are read this much at a time, so a large one never sits in memory whole.
constexpr size_t kSocketReadPiece = 64 * 1024;
// Only this many leading bytes of a binary message are kept; the rest is only counted.
constexpr size_t kSocketBinaryHead = 16;
// 16 MiB is the most a text message may grow to before the connection is dropped.
constexpr size_t kSocketMaxText = 16u << 20;
}  // namespace

// Holds the state of one message across its pieces: text joined so far, or the binary head and the
// byte count.
struct AsyncWebSocket::Reader {
  std::function<void(std::string)> onText;
  std::function<void(std::string)> onEnd;
  BinarySeen onBinary;
  std::string text;  // the message being read
  std::string binaryHead;
  uint64_t binarySize = 0;
};

// Holds either plain or secure, never both, chosen by the URL's scheme in connect.
struct AsyncWebSocket::Impl {
  using PlainWs = websocket::stream<beast::tcp_stream>;
  using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  explicit Impl(net::any_io_executor ex) : executor(ex), resolver(ex) {}

  net::any_io_executor executor;
  tcp::resolver resolver;
  ssl::context tls{ssl::context::tls_client};
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> secure;
  beast::flat_buffer buffer;
  // Kept so that fail can name the HTTP status of a declined upgrade.
  http::response<http::string_body> upgradeAnswer;
  // Set by drop and checked by each pending handler, so work finishing after a close ends instead
  // of going on.
  bool closed = false;
  std::string url;

  // Does nothing while neither stream exists, before connect or after a URL that failed to parse.
  template <class Fn>
  void withWs(Fn&& fn) {
    if (secure) fn(*secure);
    else if (plain) fn(*plain);
  }

  // Closing the socket makes pending operations finish with an error; the close's own error is
  // ignored.
  void drop() {
    closed = true;
    beast::error_code ec;
    resolver.cancel();
    withWs([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ec); });
  }
};

// The constructor is private because shared_from_this needs the object to be owned by a
// shared_ptr.
std::shared_ptr<AsyncWebSocket> AsyncWebSocket::create(net::any_io_executor executor) {
  return std::shared_ptr<AsyncWebSocket>(new AsyncWebSocket(std::move(executor)));
}

AsyncWebSocket::AsyncWebSocket(net::any_io_executor executor)
    : impl_(std::make_unique<Impl>(std::move(executor))) {}

AsyncWebSocket::~AsyncWebSocket() = default;

void AsyncWebSocket::connect(const std::string& url, std::chrono::milliseconds timeout,
                             std::function<void(std::string)> done, Headers headers) {
  Impl& s = *impl_;
  s.url = url;
  WsUrl parsed;
  try {
    parsed = parseWebSocketUrl(url);
  } catch (const std::exception& e) {
    // A bad URL is reported through a post, so done never runs inside connect itself.
    return net::post(s.executor, [done, text = std::string(e.what())] { done(text); });
  }
  // Loads the system trust store, verifies the peer against the URL's host, and sends the host
  // name by SNI.
  if (parsed.secure) {
    s.tls.set_default_verify_paths();
    s.tls.set_verify_mode(ssl::verify_peer);
    s.secure = std::make_unique<Impl::TlsWs>(s.executor, s.tls);
    s.secure->next_layer().set_verify_callback(ssl::host_name_verification(parsed.host));
    SSL_set_tlsext_host_name(s.secure->next_layer().native_handle(), parsed.host.c_str());
  } else {
    s.plain = std::make_unique<Impl::PlainWs>(s.executor);
  }
  auto self = shared_from_this();
  auto fail = [self, done, url](const std::string& stage, beast::error_code ec) {
    Impl& s = *self->impl_;
    // The status is read before drop. It is named only for a declined upgrade, where an answer
    // actually arrived.
    const int status = static_cast<int>(s.upgradeAnswer.result_int());
    s.drop();
    // The expiry on the tcp_stream turns a slow connect, TLS handshake or upgrade into
    // beast::error::timeout.
    if (ec == beast::error::timeout)
      return done(fmt::format("WebSocket connect to {} timed out", url));
    // Only an answer that arrived has a status worth naming.
    if (stage == "upgrade" && ec == websocket::error::upgrade_declined)
      return done(fmt::format("WebSocket upgrade refused by {} (HTTP {})", url, status));
    done(fmt::format("WebSocket connect to {} failed: {}: {}", url, stage, ec.message()));
  };
  s.withWs([&](auto& ws) {
    using Ws = std::remove_reference_t<decltype(ws)>;
    beast::get_lowest_layer(ws).expires_after(timeout);
    auto upgrade = [self, done, fail, parsed, headers, &ws] {
      // Every upgrade request carries the user agent and the caller's headers, such as a key.
      ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        req.set(http::field::user_agent, "Tavrin");
        for (const auto& [name, value] : headers) req.set(name, value);
      }));
      ws.async_handshake(self->impl_->upgradeAnswer, parsed.hostHeader, parsed.target,
                         [self, done, fail, &ws](beast::error_code ec) {
                           if (ec) return fail("upgrade", ec);
                           // A close that came during the handshake is reported as an error, not
                           // as success.
                           if (self->impl_->closed) return done("WebSocket closed");
                           // The connect deadline is lifted, and Beast's suggested client timeouts
                           // govern the open socket instead.
                           beast::get_lowest_layer(ws).expires_never();
                           ws.set_option(websocket::stream_base::timeout::suggested(
                               beast::role_type::client));
                           ws.text(true);
                           // Sizes are checked while reading (readNext), piece by piece.
                           ws.read_message_max(0);
                           done({});
                         });
    };
    s.resolver.async_resolve(
        parsed.host, parsed.port,
        [self, fail, upgrade, &ws](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec) return fail("resolve", ec);
          beast::get_lowest_layer(ws).async_connect(
              results, [self, fail, upgrade, &ws](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return fail("connect", ec);
                // The TLS handshake is compiled only for the secure stream type.
                if constexpr (std::is_same_v<Ws, Impl::TlsWs>) {
                  ws.next_layer().async_handshake(
                      ssl::stream_base::client, [fail, upgrade](beast::error_code ec) {
                        if (ec) return fail("TLS handshake", ec);
                        upgrade();
                      });
                } else {
                  upgrade();
                }
              });
        });
  });
}

void AsyncWebSocket::readAll(std::function<void(std::string)> onText,
                             std::function<void(std::string)> onEnd, BinarySeen onBinary) {
  // Clears the buffer and starts with a fresh reader.
  impl_->buffer.clear();
  readNext(std::make_shared<Reader>(Reader{std::move(onText), std::move(onEnd), std::move(onBinary)}));
}

// The reader lives in the pending read's handler only: once the stream ends nothing holds the
// callbacks (and what they hold) any more.
void AsyncWebSocket::readNext(std::shared_ptr<Reader> reader) {
  auto self = shared_from_this();
  Impl& s = *impl_;
  // After a close, onEnd is posted with an empty reason instead of reading.
  if (s.closed) return net::post(s.executor, [reader] { reader->onEnd({}); });
  s.withWs([&](auto& ws) {
    ws.async_read_some(s.buffer, kSocketReadPiece, [self, reader, &ws](beast::error_code ec, size_t) {
      Impl& s = *self->impl_;
      Reader& r = *reader;
      if (ec) {
        // An end is clean, with an empty reason, when we closed or the peer sent a close; any
        // other error is reported as a lost connection.
        const bool clean = s.closed || ec == websocket::error::closed;
        s.drop();
        return r.onEnd(clean ? std::string() : "WebSocket connection lost: " + ec.message());
      }
      if (ws.got_binary()) {
        // For example, a 100 KiB binary message arriving in 64 KiB pieces: the first piece fills
        // all 16 head bytes, the later one has no room, and binarySize reaches 102400.
        const size_t room = kSocketBinaryHead - r.binaryHead.size();
        if (room > 0) {
          char head[kSocketBinaryHead];
          const size_t n = net::buffer_copy(net::buffer(head, room), s.buffer.data());
          r.binaryHead.append(head, n);
        }
        r.binarySize += s.buffer.size();
        s.buffer.consume(s.buffer.size());
        // The head and size are reset after each message, so the next one starts fresh.
        if (ws.is_message_done()) {
          if (r.onBinary) r.onBinary(r.binaryHead, r.binarySize);
          r.binaryHead.clear();
          r.binarySize = 0;
        }
      } else {
        // Checked before appending, so at most 16 MiB of text is ever held: with 16 MiB already
        // joined, even one more byte ends the stream.
        if (r.text.size() + s.buffer.size() > kSocketMaxText) {
          s.drop();
          return r.onEnd(fmt::format("WebSocket message larger than {} MB", kSocketMaxText >> 20));
        }
        r.text += beast::buffers_to_string(s.buffer.data());
        s.buffer.consume(s.buffer.size());
        // exchange hands the finished text over and leaves the accumulator empty.
        if (ws.is_message_done()) r.onText(std::exchange(r.text, {}));
      }
      // A close made inside onText or onBinary ends the stream here instead of issuing another
      // read.
      if (s.closed) return r.onEnd({});
      self->readNext(reader);
    });
  });
}

void AsyncWebSocket::close() {
  auto self = shared_from_this();
  // Posted, so drop runs on the executor whatever thread calls close; self keeps the object alive
  // until then.
  net::post(impl_->executor, [self] { self->impl_->drop(); });
}

}  // namespace tavrin

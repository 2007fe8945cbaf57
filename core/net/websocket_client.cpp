/*
 * A blocking WebSocket client over Boost.Beast. Impl owns an io_context running on its own thread.
 * Each public call posts async work there and waits on a shared Waiter until the handler finishes,
 * the token cancels, or a deadline passes. connect must come first and only once: it builds a
 * plain or TLS stream, then chains resolve, TCP connect, TLS handshake and upgrade. Failures drop
 * the socket and mark the connection closed.
 */
#include "core/net/websocket_client.h"

#include <openssl/ssl.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>
#include <thread>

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

// Waits poll in 50 ms slices, so a cancel is noticed within that time even when no handler has
// run.
constexpr auto kWaitSlice = std::chrono::milliseconds(50);

// One pending operation, shared with its completion handler so the caller may stop waiting
// (cancel, timeout) before the handler runs.
struct Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  beast::error_code ec;
  std::string stage;  // what was being done when ec was set
  // Handlers set httpStatus, binary and data before calling finish, so the waiter reads them only
  // after seeing done.
  int httpStatus = 0;  // a refused upgrade's status
  bool binary = false;
  std::string data;

  void finish(beast::error_code e, std::string what = {}) {
    {
      std::lock_guard lock(mutex);
      ec = e;
      stage = std::move(what);
      done = true;
    }
    cv.notify_all();
  }
};

}  // namespace

struct WebSocketClient::Impl {
  using PlainWs = websocket::stream<beast::tcp_stream>;
  using TlsWs = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  net::io_context io;
  // The work guard keeps io.run() from returning while no work is queued; the destructor resets it
  // so the thread can end.
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  ssl::context tls{ssl::context::tls_client};
  tcp::resolver resolver{io};
  // Which of plain and secure is set depends on connect; withWs does nothing while neither is.
  std::unique_ptr<PlainWs> plain;
  std::unique_ptr<TlsWs> secure;
  beast::flat_buffer readBuffer;
  http::response<http::string_body> upgradeAnswer;
  // close takes this mutex too, so a close cannot interleave with a message being written.
  std::mutex sendMutex;  // one message written at a time
  std::atomic<bool> open{false};
  // This makes connect one-shot: a second call throws, even after a failed first attempt.
  std::atomic<bool> connectCalled{false};
  std::thread thread;

  Impl() {
    thread = std::thread([this] { io.run(); });
  }

  ~Impl() {
    // The socket is dropped on the I/O thread, which aborts pending operations; once the work
    // guard is reset, run() can return and join completes.
    net::post(io, [this] { dropSocket(); });
    work.reset();
    thread.join();
  }

  template <class Fn>
  void withWs(Fn&& fn) {
    if (secure) fn(*secure);
    else if (plain) fn(*plain);
  }

  // Runs on the I/O thread. Closing the TCP socket aborts every pending operation.
  void dropSocket() {
    beast::error_code ec;
    resolver.cancel();
    withWs([&](auto& ws) { beast::get_lowest_layer(ws).socket().close(ec); });
  }

  void abort() {
    open = false;
    net::post(io, [this] { dropSocket(); });
  }

  // Waits for w; on cancel or after the deadline the connection is dropped and this throws.
  void await(Waiter& w, const CancelToken& cancel,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt,
             const std::string& timeoutText = {}) {
    std::unique_lock lock(w.mutex);
    while (!w.done) {
      if (cancel.cancelled()) {
        lock.unlock();
        // abort only posts the drop and returns, so the pending handler still runs later with an
        // error; the shared_ptr Waiter keeps its target alive for it.
        abort();
        throw CancelledError("Cancelled");
      }
      if (deadline && std::chrono::steady_clock::now() >= *deadline) {
        lock.unlock();
        abort();
        throw Error(timeoutText);
      }
      w.cv.wait_for(lock, kWaitSlice);
    }
  }

  template <class Ws>
  void upgrade(Ws& ws, const WsUrl& url, std::shared_ptr<Waiter> w) {
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) {
      req.set(http::field::user_agent, "Tavrin");
    }));
    ws.async_handshake(upgradeAnswer, url.hostHeader, url.target,
                       [this, w, &ws](beast::error_code ec) {
                         if (ec) {
                           // The HTTP status of a failed upgrade is kept, so connect can report a
                           // refusal such as HTTP 403 in its own words.
                           w->httpStatus = static_cast<int>(upgradeAnswer.result_int());
                           return w->finish(ec, "upgrade");
                         }
                         // Messages sent from now on go out as text frames.
                         ws.text(true);
                         w->finish({});
                       });
  }

  template <class Ws>
  void connectTcp(Ws& ws, const WsUrl& url, std::shared_ptr<Waiter> w) {
    resolver.async_resolve(
        url.host, url.port, [this, w, url, &ws](beast::error_code ec, tcp::resolver::results_type results) {
          if (ec) return w->finish(ec, "resolve");
          beast::get_lowest_layer(ws).async_connect(
              results, [this, w, url, &ws](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return w->finish(ec, "connect");
                // if constexpr lets one template serve both stream types, and only the TLS type
                // gets a handshake between the TCP connect and the upgrade.
                if constexpr (std::is_same_v<Ws, TlsWs>) {
                  ws.next_layer().async_handshake(
                      ssl::stream_base::client, [this, w, url, &ws](beast::error_code ec) {
                        if (ec) return w->finish(ec, "TLS handshake");
                        upgrade(ws, url, w);
                      });
                } else {
                  upgrade(ws, url, w);
                }
              });
        });
  }
};

WebSocketClient::WebSocketClient() : impl_(std::make_shared<Impl>()) {}

WebSocketClient::~WebSocketClient() = default;

bool WebSocketClient::isOpen() const { return impl_->open; }

void WebSocketClient::connect(const std::string& url, const CancelToken& cancel,
                              std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  if (s.connectCalled.exchange(true)) throw Error("WebSocket client already connected");
  cancel.throwIfCancelled();
  const WsUrl parsed = parseWebSocketUrl(url);
  auto w = std::make_shared<Waiter>();
  if (parsed.secure) {
    // The server's certificate is verified against the system trust roots and the host name, and
    // SNI is set so the server can pick the matching certificate.
    s.tls.set_default_verify_paths();
    s.tls.set_verify_mode(ssl::verify_peer);
    s.secure = std::make_unique<Impl::TlsWs>(s.io, s.tls);
    s.secure->next_layer().set_verify_callback(ssl::host_name_verification(parsed.host));
    if (!SSL_set_tlsext_host_name(s.secure->next_layer().native_handle(), parsed.host.c_str()))
      throw Error("WebSocket connect to " + url + " failed: cannot set the TLS server name");
  } else {
    s.plain = std::make_unique<Impl::PlainWs>(s.io);
  }
  // The connect chain must start on the I/O thread; parsed is copied in because the chain outlives
  // this statement.
  net::post(s.io, [&s, parsed, w] { s.withWs([&](auto& ws) { s.connectTcp(ws, parsed, w); }); });
  s.await(*w, cancel, std::chrono::steady_clock::now() + timeout,
          fmt::format("WebSocket connect timed out after {} ms", timeout.count()));
  if (w->ec) {
    s.abort();
    // A real status other than 101 is reported as a refusal; any other failure names its stage,
    // such as resolve or TLS handshake.
    if (w->stage == "upgrade" && w->httpStatus != 0 && w->httpStatus != 101)
      throw Error(fmt::format("WebSocket upgrade refused by {} (HTTP {})", url, w->httpStatus));
    throw Error(fmt::format("WebSocket connect to {} failed: {}: {}", url, w->stage,
                            w->ec.message()));
  }
  s.open = true;
}

std::optional<std::string> WebSocketClient::read(const CancelToken& cancel) {
  Impl& s = *impl_;
  for (;;) {
    cancel.throwIfCancelled();
    if (!s.open) throw Error("WebSocket connection is closed");
    auto w = std::make_shared<Waiter>();
    net::post(s.io, [&s, w] {
      // Clearing the buffer first makes data hold only the message just read.
      s.readBuffer.clear();
      s.withWs([&](auto& ws) {
        ws.async_read(s.readBuffer, [&s, w, &ws](beast::error_code ec, size_t) {
          if (!ec) {
            w->binary = !ws.got_text();
            w->data = beast::buffers_to_string(s.readBuffer.data());
          }
          w->finish(ec, "read");
        });
      });
    });
    s.await(*w, cancel);
    // A clean close from the peer returns nullopt and marks the connection closed without an
    // abort.
    if (w->ec == websocket::error::closed) {
      s.open = false;
      return std::nullopt;
    }
    if (w->ec) {
      s.abort();
      throw Error("WebSocket connection lost: " + w->ec.message());
    }
    // Binary messages are skipped; the loop reads again until a text message, a close or an error.
    if (w->binary) continue;
    return std::move(w->data);
  }
}

void WebSocketClient::send(const std::string& text, const CancelToken& cancel) {
  Impl& s = *impl_;
  std::lock_guard sendLock(s.sendMutex);
  cancel.throwIfCancelled();
  if (!s.open) throw Error("WebSocket connection is closed");
  auto w = std::make_shared<Waiter>();
  // The text is copied into a shared_ptr held by the handler, so the buffer stays valid even if
  // await throws before the write completes.
  auto message = std::make_shared<std::string>(text);
  net::post(s.io, [&s, w, message] {
    s.withWs([&](auto& ws) {
      ws.async_write(net::buffer(*message),
                     [w, message](beast::error_code ec, size_t) { w->finish(ec, "write"); });
    });
  });
  s.await(*w, cancel);
  if (w->ec) {
    s.abort();
    throw Error("WebSocket send failed: " + w->ec.message());
  }
}

void WebSocketClient::close() {
  Impl& s = *impl_;
  std::lock_guard sendLock(s.sendMutex);
  // The exchange makes close run once; a later call, or a call on a connection that is not open,
  // returns at once.
  if (!s.open.exchange(false)) return;
  auto w = std::make_shared<Waiter>();
  net::post(s.io, [&s, w] {
    s.withWs([&](auto& ws) {
      ws.async_close(websocket::close_code::normal,
                     [w](beast::error_code ec) { w->finish(ec, "close"); });
    });
  });
  // A server that never answers the close frame must not hold us up.
  std::unique_lock lock(w->mutex);
  // The result of the close handshake is not checked; after at most a second the socket is dropped
  // regardless.
  w->cv.wait_for(lock, std::chrono::seconds(1), [&] { return w->done; });
  lock.unlock();
  net::post(s.io, [&s] { s.dropSocket(); });
}

}  // namespace tavrin

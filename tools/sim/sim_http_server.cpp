#include "tools/sim/sim_http_server.h"
#include "core/base/ascii.h"

#include "core/base/url_codec.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tavrin::sim {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Named, not anonymous: the server's own class holds these.
namespace http_detail {

// The parser's body limit is 2^30 bytes; a bigger body makes the read fail, and serve() then
// closes the connection without answering.
constexpr uint64_t kBodyLimit = uint64_t(1) << 30;  // tests send bodies of tens of megabytes
// Header block limit of 1 MiB; exceeding it also ends the connection with no answer.
constexpr uint32_t kHeaderLimit = 1 << 20;

// No copy is made: the result points into Beast's storage and is valid only while that request or
// field lives.
std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// "/a/b?x=1" → ("/a/b", "x=1"); an absolute-form target ("http://host/a?x") loses its
// scheme and authority first.
std::pair<std::string_view, std::string_view> splitTarget(std::string_view target) {
  // Only a target that does not start with "/" but has "://" is treated as absolute form; it is
  // cut at the first "/" or "?" after the authority.
  const size_t scheme = target.find("://");
  if (!target.starts_with("/") && scheme != std::string_view::npos) {
    const size_t pathStart = target.find_first_of("/?", scheme + 3);
    target = pathStart == std::string_view::npos ? std::string_view("/") : target.substr(pathStart);
  }
  // Only the first '?' splits; any later '?' stays in the query.
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

// Pairs split on '&' and then at their first '='. Empty pairs ("a=1&&b") are skipped, a key
// without '=' gets an empty value and a repeated key keeps its last value: "a=1&a=2&b" gives
// {a:"2", b:""}.
std::map<std::string, std::string> parseQuery(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    if (!pair.empty()) {
      const size_t eq = pair.find('=');
      const std::string key = percentDecodeLenient(pair.substr(0, eq), true);
      out[key] = eq == std::string_view::npos ? std::string() : percentDecodeLenient(pair.substr(eq + 1), true);
    }
    // Needed: with amp at npos, amp + 1 wraps to 0, so remove_prefix would strip nothing and the
    // loop would never end.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Consumes the request, because the body is moved out. Callers that still need the request
// afterwards pass a copy, as serve() does for upgrades.
SimRequest toSimRequest(http::request<http::string_body>&& req) {
  SimRequest out;
  out.method = std::string(sv(req.method_string()));
  out.target = std::string(sv(req.target()));
  const auto [path, query] = splitTarget(out.target);
  // The path is decoded with the default second argument, unlike query parts, which pass true.
  out.path = percentDecodeLenient(path);
  out.query = parseQuery(query);
  for (const auto& field : req) {
    const std::string name = asciiLower(sv(field.name_string()));
    // Names are lower-cased before insertion, so "Accept: a" then "accept: b" end up as one entry
    // "a, b", in arrival order.
    auto [it, inserted] = out.headers.emplace(name, std::string(sv(field.value())));
    if (!inserted) {
      it->second += ", ";
      it->second += sv(field.value());
    }
  }
  out.body = std::move(req.body());
  return out;
}


// An upgraded connection. It runs on its own io_context, driven by the connection's thread,
// over a duplicate of the connection's descriptor: the server's stop() still wakes it by
// shutting the original down.
class UpgradedSocket : public SimWebSocket,
                       public std::enable_shared_from_this<UpgradedSocket> {
 public:
  explicit UpgradedSocket(int fd) : ws_(tcp::socket(io_, tcp::v4(), fd)) {}

  // True only means the socket was open when called; a later write error can still discard the
  // message.
  bool send(std::string text) override { return queue(std::move(text), false); }
  bool sendBinary(std::string bytes) override { return queue(std::move(bytes), true); }

  // The shutdown is posted so the socket is touched only on its I/O thread. The pending read then
  // fails, readNext() marks the socket closed and io_.run() can return. Once closed this does
  // nothing.
  void drop() override {
    std::lock_guard lock(mutex_);
    if (!open_) return;
    net::post(io_, [this] {
      beast::error_code ec;
      ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      ws_.next_layer().close(ec);
    });
  }

  bool isOpen() const override {
    std::lock_guard lock(mutex_);
    return open_;
  }

  // Finishes the upgrade and serves the socket until it closes.
  void run(const http::request<http::string_body>& request, const std::function<void()>& onOpen,
           const std::function<void(const std::shared_ptr<SimWebSocket>&, const std::string&)>& onMessage) {
    // Blocks the calling connection thread. The handshake is answered synchronously from the
    // request already read; on failure onOpen is skipped and the socket is marked closed. onOpen
    // runs before the first read is armed, so messages it queues go out first.
    onMessage_ = onMessage;
    beast::error_code ec;
    ws_.accept(request, ec);
    if (ec) {
      markClosed();
      return;
    }
    ws_.text(true);
    if (onOpen) onOpen();
    readNext();
    // run() returns once no read or write is pending: after the read has failed and the write
    // queue has drained or failed.
    io_.run();
    markClosed();
  }

 private:
  // Posting keeps queue_ and writing_ on the I/O thread. A message posted after io_.run() has
  // returned is never executed, so it is not sent.
  bool queue(std::string data, bool binary) {
    std::lock_guard lock(mutex_);
    if (!open_) return false;
    net::post(io_, [this, d = std::move(data), binary]() mutable {
      queue_.push_back({std::move(d), binary});
      // At most one async_write is in flight; writeNext() chains the rest in queue order.
      if (!writing_) writeNext();
    });
    return true;
  }

  void markClosed() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

  void readNext() {
    ws_.async_read(buffer_, [this](beast::error_code ec, size_t) {
      if (ec) {
        markClosed();
        beast::error_code ignored;
        ws_.next_layer().close(ignored);  // ends pending writes too
        return;
      }
      // shared_from_this() needs the object to be owned by a shared_ptr, which serveUpgrade()
      // provides through make_shared; the copy keeps it alive during the callback.
      if (onMessage_) onMessage_(shared_from_this(), beast::buffers_to_string(buffer_.data()));
      buffer_.clear();
      readNext();
    });
  }

  // On a write error the whole queue is dropped and open_ is cleared, so later send() calls return
  // false.
  void writeNext() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The frame type is set just before each write, so text and binary messages interleave in the
    // order they were queued.
    ws_.binary(queue_.front().binary);
    ws_.async_write(net::buffer(queue_.front().data), [this](beast::error_code ec, size_t) {
      if (ec) {
        markClosed();
        queue_.clear();
        writing_ = false;
        return;
      }
      queue_.pop_front();
      writeNext();
    });
  }

  std::function<void(const std::shared_ptr<SimWebSocket>&, const std::string&)> onMessage_;
  net::io_context io_;  // before ws_: destroyed after it
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buffer_;
  struct Outgoing {
    std::string data;
    bool binary = false;
  };
  std::deque<Outgoing> queue_;  // I/O thread only
  bool writing_ = false;           // I/O thread only
  mutable std::mutex mutex_;
  // Guarded by mutex_ because isOpen(), send() and drop() read it from other threads. It starts
  // true so messages queued from onOpen, before io_.run() starts, are posted and then sent once it
  // runs.
  bool open_ = true;
};

}  // namespace http_detail

using namespace http_detail;

// Expects an already lower-cased name, as headers are stored; a missing header and an empty one
// both give "".
std::string SimRequest::header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  return it == headers.end() ? std::string() : it->second;
}

// Sets only Content-Type; writeWhole() adds Content-Length unless a handler supplies its own.
SimResponse SimResponse::text(std::string body, int status, std::string contentType) {
  SimResponse r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(contentType));
  r.body = std::move(body);
  return r;
}

SimResponse SimResponse::json(const nlohmann::json& value, int status) {
  return text(value.dump(), status, "application/json");
}

struct SimHttpServer::Impl {
  // The prefix is matched with starts_with, so "/a" also matches "/ab"; a method of "*" matches
  // any method.
  struct Route {
    std::string method;
    std::string prefix;
    SimHandler handler;
  };
  // Kept in a std::list so a connection thread's reference stays valid while other entries are
  // added or erased. open turns false once the socket is closed, so stop() skips it; finished
  // marks the thread as joinable by reapFinished().
  struct Connection {
    std::shared_ptr<tcp::socket> socket;
    std::thread thread;
    bool open = true;
    bool finished = false;
  };

  // With 0 the system picks a port; boundPort is read back from the acceptor after bind and is 0
  // until start().
  uint16_t requestedPort = 0;
  uint16_t boundPort = 0;
  net::io_context io;
  std::optional<tcp::acceptor> acceptor;
  std::thread acceptThread;

  std::mutex mutex;  // guards everything below
  std::condition_variable wake;
  bool started = false;
  bool stopping = false;
  std::vector<Route> routes;
  std::vector<std::pair<std::string, SimWebSocketRoute>> socketRoutes;
  std::list<Connection> connections;

  // Sleeps for d; false when the server stops meanwhile.
  bool waitUnlessStopping(std::chrono::milliseconds d) {
    // A zero or negative delay returns at once without locking. wait_for with a predicate returns
    // the predicate's value, so stopping, whether already set or set meanwhile, yields false.
    if (d.count() <= 0) return true;
    std::unique_lock lock(mutex);
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  // The handler is copied out under the lock, so routes may be added while it runs. The strict ">"
  // keeps the earliest of equal-length prefixes; for routes "/a" and "/a/b", path "/a/b/c" picks
  // "/a/b".
  SimHandler findHandler(const SimRequest& request) {
    std::lock_guard lock(mutex);
    const Route* best = nullptr;
    for (const Route& r : routes) {
      if (r.method != "*" && r.method != request.method) continue;
      if (!request.path.starts_with(r.prefix)) continue;
      if (!best || r.prefix.size() > best->prefix.size()) best = &r;
    }
    return best ? best->handler : SimHandler();
  }

  // Same longest-prefix choice as findHandler(), without a method check.
  std::optional<SimWebSocketRoute> findSocketRoute(const std::string& path) {
    std::lock_guard lock(mutex);
    const std::pair<std::string, SimWebSocketRoute>* best = nullptr;
    for (const auto& r : socketRoutes) {
      if (!path.starts_with(r.first)) continue;
      if (!best || r.first.size() > best->first.size()) best = &r;
    }
    if (!best) return std::nullopt;
    return best->second;
  }

  // Serves an upgrade request. Returns the refusal to answer over HTTP when the route refuses.
  std::optional<SimResponse> serveUpgrade(tcp::socket& socket,
                                          const http::request<http::string_body>& raw,
                                          const SimRequest& request,
                                          const SimWebSocketRoute& route) {
    if (route.refuse) {
      try {
        if (auto refusal = route.refuse(request)) return refusal;
      } catch (const std::exception& e) {
        return SimResponse::text(e.what(), 500);
      }
    }
    // The descriptor is duplicated so the upgraded socket can own and close its own fd while the
    // Connection keeps the original, which serve() closes afterwards.
    const int fd = ::dup(socket.native_handle());
    if (fd < 0) return SimResponse::text("cannot duplicate the socket", 500);
    auto upgraded = std::make_shared<UpgradedSocket>(fd);
    // Synchronous, so the onOpen lambda's reference captures stay valid for as long as it can run.
    upgraded->run(
        raw, [&] {
          if (route.onOpen) route.onOpen(request, upgraded);
        },
        route.onMessage);
    // onClose is called even when the handshake failed and onOpen never ran.
    if (route.onClose) route.onClose(upgraded);
    // No refusal tells serve() the connection is used up and must not be answered over HTTP.
    return std::nullopt;
  }

  SimResponse answer(const SimRequest& request) {
    const SimHandler handler = findHandler(request);
    // A 404 text answer when no route matches; only std::exception is turned into a 500 below.
    if (!handler) return SimResponse::text("Not Found", 404);
    try {
      return handler(request);
    } catch (const std::exception& e) {
      return SimResponse::text(e.what(), 500);
    }
  }

  void acceptNext() {
    // Runs on the accept thread and re-arms after each completion, including accept errors other
    // than operation_aborted.
    acceptor->async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;  // closed by stop()
      {
        std::lock_guard lock(mutex);
        // The check under the mutex stops any connection from being added after stop() has begun
        // shutting the existing ones down; the accepted socket is then destroyed and closed.
        if (stopping) return;
        if (!ec) {
          // Joining ended threads here keeps the list from growing with dead entries on a
          // long-lived server.
          reapFinished();
          Connection& c = connections.emplace_back();
          c.socket = std::make_shared<tcp::socket>(std::move(socket));
          c.thread = std::thread([this, &c] { serve(c); });
        }
      }
      acceptNext();
    });
  }

  // Joins connection threads that have ended. Called with the mutex held; a finished thread
  // no longer takes it.
  void reapFinished() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (it->finished) {
        it->thread.join();
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Handles requests one after another while keep-alive holds. A fresh parser is made for each
  // request, while the buffer is kept so bytes already read for the next request are not lost.
  void serve(Connection& c) {
    tcp::socket& socket = *c.socket;
    beast::flat_buffer buffer;
    beast::error_code ec;
    for (;;) {
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      parser.header_limit(kHeaderLimit);
      http::read_header(socket, buffer, parser, ec);
      if (ec) break;
      // Answered before the body is read, so clients waiting for the interim answer send their
      // body; this happens even when the route will refuse.
      if (asciiLower(sv(parser.get()[http::field::expect])) == "100-continue") {
        http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
        http::write(socket, cont, ec);
        if (ec) break;
      }
      // Requests without a body are already complete after read_header.
      if (!parser.is_done()) http::read(socket, buffer, parser, ec);
      if (ec) break;

      http::request<http::string_body> raw = parser.release();
      const unsigned version = raw.version();
      bool keepAlive = raw.keep_alive();
      std::optional<SimResponse> refusal;
      if (beast::websocket::is_upgrade(raw)) {
        // The request is copied because toSimRequest() consumes it and the handshake still needs
        // raw. An upgrade without a matching socket route falls through to the HTTP routes.
        const SimRequest request = toSimRequest(http::request<http::string_body>(raw));
        if (const auto route = findSocketRoute(request.path)) {
          refusal = serveUpgrade(socket, raw, request, *route);
          if (!refusal) break;  // the socket was served until it closed
        }
      }
      const SimRequest request = toSimRequest(std::move(raw));
      SimResponse response = refusal ? std::move(*refusal) : answer(request);
      // A handler's own "Connection: close" overrides the client's keep-alive.
      if (saysClose(response)) keepAlive = false;

      // Checked before the delay, so a dropped connection closes at once without waiting.
      if (response.dropConnection) break;
      // If stop() interrupts the delay, the connection closes unanswered.
      if (!waitUnlessStopping(response.delay)) break;
      const bool ok = response.chunks.empty()
                          ? writeWhole(socket, request, response, version, keepAlive)
                          : writeChunked(socket, response, version, keepAlive);
      if (!ok || !keepAlive) break;
    }
    // Closing and clearing open under the mutex keeps stop() from shutting this descriptor down at
    // the same time. After finished is set the thread only releases the lock, so reapFinished()
    // can join it while holding the mutex.
    std::lock_guard lock(mutex);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    c.open = false;
    c.finished = true;
  }

  // A handler may end the connection after its answer ("Connection: close"), for example to
  // cut a body short of its announced length.
  static bool saysClose(const SimResponse& r) {
    // Both name and whole value are compared case-insensitively, so "Close" matches but
    // "keep-alive, close" does not.
    return std::any_of(r.headers.begin(), r.headers.end(), [](const auto& h) {
      return asciiLower(h.first) == "connection" && asciiLower(h.second) == "close";
    });
  }

  // name must be given in lower case, since only the stored names are lowered.
  static bool hasField(const SimResponse& r, std::string_view name) {
    return std::any_of(r.headers.begin(), r.headers.end(),
                       [&](const auto& h) { return asciiLower(h.first) == name; });
  }

  bool writeWhole(tcp::socket& socket, const SimRequest& request, SimResponse& response,
                  unsigned version, bool keepAlive) {
    http::response<http::string_body> res{static_cast<http::status>(response.status), version};
    for (const auto& [name, value] : response.headers) res.insert(name, value);
    // A handler may set its own larger Content-Length and add "Connection: close" to cut the body
    // short.
    if (!hasField(response, "content-length")) res.content_length(response.body.size());
    // A HEAD answer announces the length of the body it leaves out.
    if (request.method != "HEAD") res.body() = std::move(response.body);
    res.keep_alive(keepAlive);
    beast::error_code ec;
    http::write(socket, res, ec);
    return !ec;
  }

  // body is ignored here. The header goes out first, then each chunk after its own delay; if
  // stop() interrupts a delay, the body ends without the final chunk.
  bool writeChunked(tcp::socket& socket, const SimResponse& response, unsigned version,
                    bool keepAlive) {
    http::response<http::empty_body> res{static_cast<http::status>(response.status), version};
    for (const auto& [name, value] : response.headers) res.insert(name, value);
    res.chunked(true);
    res.keep_alive(keepAlive);
    http::response_serializer<http::empty_body> serializer{res};
    beast::error_code ec;
    http::write_header(socket, serializer, ec);
    if (ec) return false;
    for (const auto& chunk : response.chunks) {
      if (!waitUnlessStopping(chunk.delay)) return false;
      // Its delay has still been waited before it is skipped.
      if (chunk.data.empty()) continue;  // an empty chunk would end the body
      net::write(socket, http::make_chunk(net::buffer(chunk.data)), ec);
      if (ec) return false;
    }
    // The zero-length chunk ends the body, with no trailer fields.
    net::write(socket, http::make_chunk_last(), ec);
    return !ec;
  }
};

SimHttpServer::SimHttpServer(uint16_t port) : impl_(std::make_unique<Impl>()) {
  impl_->requestedPort = port;
}

// stop() returns at once for a server that was never started, so destroying it is harmless.
SimHttpServer::~SimHttpServer() { stop(); }

// Appended under the mutex, so a running server can gain routes; among equal prefixes the earlier
// route keeps winning.
void SimHttpServer::route(std::string method, std::string pathPrefix, SimHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.push_back({std::move(method), std::move(pathPrefix), std::move(handler)});
}

void SimHttpServer::websocket(std::string pathPrefix, SimWebSocketRoute route) {
  std::lock_guard lock(impl_->mutex);
  impl_->socketRoutes.emplace_back(std::move(pathPrefix), std::move(route));
}

// A second start() throws, also after stop(), since the acceptor stays set. Asio's throwing calls
// let bind or listen failures escape as exceptions. boundPort is known before this returns.
void SimHttpServer::start() {
  Impl& s = *impl_;
  if (s.acceptThread.joinable() || s.acceptor)
    throw std::logic_error("SimHttpServer started twice");
  const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), s.requestedPort);
  s.acceptor.emplace(s.io);
  s.acceptor->open(endpoint.protocol());
  s.acceptor->set_option(net::socket_base::reuse_address(true));
  s.acceptor->bind(endpoint);
  s.acceptor->listen(net::socket_base::max_listen_connections);
  s.boundPort = s.acceptor->local_endpoint().port();
  {
    std::lock_guard lock(s.mutex);
    s.started = true;
  }
  // The first accept is queued before io.run() starts, so run() has work and does not return at
  // once.
  s.acceptNext();
  s.acceptThread = std::thread([&s] { s.io.run(); });
}

// Runs once. Under the lock it sets stopping and shuts open sockets down, then wakes every delay.
// The acceptor is closed from its own io thread, so the pending accept ends with operation_aborted
// and the accept thread exits. The list is swapped out so the joins happen without the mutex,
// which finishing threads still take.
void SimHttpServer::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    if (!s.started || s.stopping) return;
    s.stopping = true;
    // Wakes blocked reads and writes; each connection thread then closes its own socket.
    for (auto& c : s.connections) {
      // shutdown rather than close: the descriptor stays valid for the connection thread, which
      // closes it itself. This also ends upgraded sockets, whose duplicate refers to the same
      // connection.
      if (c.open) ::shutdown(c.socket->native_handle(), SHUT_RDWR);
    }
  }
  s.wake.notify_all();
  net::post(s.io, [&s] {
    beast::error_code ec;
    s.acceptor->close(ec);
  });
  s.acceptThread.join();
  // No new connections now; wait for the open ones.
  std::list<Impl::Connection> connections;
  {
    std::lock_guard lock(s.mutex);
    connections.swap(s.connections);
  }
  for (auto& c : connections) c.thread.join();
}

// 0 before start() when port 0 was requested.
uint16_t SimHttpServer::port() const { return impl_->boundPort; }

std::string SimHttpServer::baseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->boundPort);
}

}  // namespace tavrin::sim

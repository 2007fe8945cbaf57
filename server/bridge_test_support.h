#pragma once
// For the bridge's tests only: a running bridge over a temporary folder, and plain clients
// (Beast, synchronous where it can be) that talk to it through real sockets.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <string>

#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/base/url_codec.h"
#include "core/persistence/store.h"
#include "core/testsupport/temp_dir.h"
#include "server/bridge_server.h"
#include "server/first_paint.h"
#include "server/rpc.h"

namespace tavrin::test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
namespace fs = std::filesystem;

inline void writeFile(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A bridge on a random port with a UI folder, a media root and an upload folder.
class BridgeFixture {
 public:
  // With `firstPaint`, the page carries the saved drawing of "boot-storage".
  explicit BridgeFixture(std::shared_ptr<FirstPaintCache> firstPaint = nullptr) : rpc(loop, pool) {
    writeFile(dir / "ui/index.html",
              "<!doctype html><head><title>Tavrin</title></head><body><div id=\"root\"></div></body>");
    writeFile(dir / "ui/assets/app.js", "console.log('ui');");
    fs::create_directories(dir / "media");
    scope.addRoot(dir / "media");
    loop.start();
    BridgeOptions options{0, dir / "ui", dir / "uploads", {"boot-storage"}};
    options.firstPaint = std::move(firstPaint);
    options.firstPaintStore = "boot-storage";
    server = std::make_unique<BridgeServer>(loop, stores, rpc, scope, events, std::move(options));
    server->start();
  }

  ~BridgeFixture() {
    server->stop();
    server.reset();
    loop.stop();
    pool.join();
  }

  JsonStore& addStore(const std::string& name, json defaults) {
    auto& store = *ownedStores.emplace_back(std::make_unique<JsonStore>(name, std::move(defaults)));
    loop.invoke([&] { stores.add(store); });
    return store;
  }

  uint16_t port() const { return server->port(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string origin() const { return "http://" + host(); }
  std::string cookie() const { return "tavrin_session=" + server->token(); }

  // A request as the UI's page sends it: this Host and the session cookie.
  http::request<http::string_body> request(http::verb method, const std::string& target) const {
    http::request<http::string_body> req{method, target, 11};
    req.set(http::field::host, host());
    req.set(http::field::cookie, cookie());
    return req;
  }

  TempDir dir;
  AppLoop loop;
  JobPool pool{4};
  std::vector<std::unique_ptr<JsonStore>> ownedStores;
  StoreRegistry stores;
  FileScope scope;
  EventBus events;
  RpcRegistry rpc;
  std::unique_ptr<BridgeServer> server;
};

// Sends one request on a fresh connection and reads the answer.
inline http::response<http::string_body> send(uint16_t port, http::request<http::string_body> req) {
  net::io_context io;
  beast::tcp_stream stream(io);
  stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  stream.expires_after(std::chrono::seconds(10));
  if (!req.chunked()) req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(boost::none);
  parser.skip(req.method() == http::verb::head);
  http::read(stream, buffer, parser);
  beast::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return parser.release();
}

// A JSON-RPC client on /rpc. Reads wait at most a few seconds, so a missing answer fails the
// test instead of hanging it.
class RpcClient {
 public:
  struct Options {
    std::optional<std::string> cookie;
    std::optional<std::string> origin;
    std::string host;
  };

  // Connects; handshakeStatus() tells whether the upgrade was accepted (101).
  RpcClient(uint16_t port, Options options) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::get_lowest_layer(ws_).expires_after(std::chrono::seconds(10));
    ws_.set_option(websocket::stream_base::decorator([options](websocket::request_type& req) {
      if (options.cookie) req.set(http::field::cookie, *options.cookie);
      if (options.origin) req.set(http::field::origin, *options.origin);
      else req.erase(http::field::origin);
    }));
    beast::error_code ec;
    ws_.handshake(response_, options.host, "/rpc", ec);
    beast::get_lowest_layer(ws_).expires_never();
    accepted_ = !ec;
  }

  explicit RpcClient(const BridgeFixture& fx)
      : RpcClient(fx.port(), Options{fx.cookie(), fx.origin(), fx.host()}) {}

  bool accepted() const { return accepted_; }
  unsigned handshakeStatus() const { return response_.result_int(); }

  void sendText(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }

  // Sends a request with a fresh id and returns the id.
  int64_t request(const std::string& method, json params = json::object()) {
    const int64_t id = nextId_++;
    sendText(json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump());
    return id;
  }

  // The next message, or nullopt when none comes in time.
  std::optional<json> next(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    if (!pending_.empty()) {
      json m = std::move(pending_.front());
      pending_.pop_front();
      return m;
    }
    return readOne(wait);
  }

  // The answer to `id`; notifications read meanwhile are kept for next().
  json answer(int64_t id) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
      if (it->contains("id") && (*it)["id"] == id) {
        json m = std::move(*it);
        pending_.erase(it);
        return m;
      }
    }
    while (auto m = readOne(std::chrono::seconds(5))) {
      if (m->contains("id") && (*m)["id"] == id) return *m;
      pending_.push_back(std::move(*m));
    }
    ADD_FAILURE() << "no answer to call " << id;
    return nullptr;
  }

  json call(const std::string& method, json params = json::object()) {
    return answer(request(method, std::move(params)));
  }

  // The next notification of `method`, skipping (and dropping) others.
  std::optional<json> notification(const std::string& method) {
    while (auto m = next()) {
      if (m->value("method", "") == method) return m;
    }
    return std::nullopt;
  }

  void close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }

 private:
  std::optional<json> readOne(std::chrono::milliseconds wait) {
    std::optional<json> got;
    bool done = false;
    beast::flat_buffer buffer;
    ws_.async_read(buffer, [&](beast::error_code ec, size_t) {
      done = true;
      if (!ec) got = json::parse(beast::buffers_to_string(buffer.data()));
    });
    io_.restart();
    io_.run_for(wait);
    if (!done) {
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run();
    }
    return got;
  }

  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_;
  websocket::response_type response_;
  std::deque<json> pending_;
  int64_t nextId_ = 1;
  bool accepted_ = false;
};

}  // namespace tavrin::test

#include "server/bridge_server.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <optional>
#include <thread>

#include "core/base/app_loop.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/file_scope.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/persistence/store.h"
#include "server/auth.h"
#include "server/bridge_context.h"
#include "server/connection_set.h"
#include "server/first_paint.h"
#include "server/http_session.h"
#include "server/rpc.h"
#include "server/rpc_connection.h"
#include "server/session_tracker.h"
#include "server/store_sync.h"

namespace tavrin {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// How long stop() lets connections finish their closing handshakes.
constexpr auto kCloseGrace = std::chrono::seconds(2);
}  // namespace

struct BridgeServer::Impl {
  Impl(AppLoop& l, StoreRegistry& s, RpcRegistry& r, FileScope& f, EventBus& e, BridgeOptions o)
      : loop(l), stores(s), rpc(r), scope(f), events(e), options(std::move(o)) {}

  void registerMethods();
  void listenForEvents();
  void accept();

  AppLoop& loop;
  StoreRegistry& stores;
  RpcRegistry& rpc;
  FileScope& scope;
  EventBus& events;
  BridgeOptions options;
  // Each server gets its own token of 32 random bytes in hex; BridgeAuth checks it and entryUrl()
  // carries it.
  std::string token = toHex(randomBytes(32));
  // Read back from the bound socket, so a requested port of 0 becomes the port the system picked.
  uint16_t port = 0;
  bool started = false;
  bool stopped = false;

  std::unique_ptr<BridgeAuth> auth;
  // Shared, so the listeners and the context can keep using it while stop() is tearing the server
  // down.
  std::shared_ptr<ConnectionSet> connections = std::make_shared<ConnectionSet>();
  std::shared_ptr<StoreSync> sync;
  SessionTracker sessions;
  std::unique_ptr<BridgeContext> context;
  std::optional<EventBus::ListenerId> eventListener;
  std::optional<EventBus::ListenerId> noticeListener;
  std::optional<log::ListenerId> logListener;

  // Last, so they go first: handlers still queued at destruction release their sessions while
  // everything above is alive.
  net::io_context io{1};
  std::optional<tcp::acceptor> acceptor;
  std::thread thread;
};

void BridgeServer::Impl::registerMethods() {
  rpc.addLoop("rpc.describe", [registry = &rpc](const json&) { return registry->describe(); });

  if (options.firstPaint) {
    rpc.addLoop(
        "app.saveFirstPaint",
        [this](const json& params) {
          const std::string html = requireString(params, "html");
          const json& rev = requireMember(params, "rev");
          // Runs on the app loop, where the store may be read.
          const Store* store = stores.find(options.firstPaintStore);
          // A drawing of an older state, or one too large, is not worth showing.
          if (!store || !rev.is_number_unsigned() || rev.get<uint64_t>() != store->rev() ||
              html.size() > FirstPaintCache::kMaxHtmlBytes || html.find("<script") != std::string::npos)
            return json{{"saved", false}};
          // Saved under the fingerprint of the drawn state, so htmlFor() finds it only while the
          // store is in that same state.
          options.firstPaint->save(FirstPaintCache::fingerprintOf(store->drawnState()), html);
          return json{{"saved", true}};
        });
  }

  // The handlers capture the sync by shared pointer rather than through Impl; start() has created
  // it before calling this.
  auto storeSync = sync;
  rpc.add(
      "store.subscribe",
      [storeSync](const json& params, RpcReply reply) {
        // Subscribing needs the connection itself; when the peer is gone or is not an
        // RpcConnection, the call is left unanswered.
        auto connection = std::dynamic_pointer_cast<RpcConnection>(reply.peer());
        if (!connection) return;  // the connection is gone; nobody to answer
        reply.result(storeSync->subscribe(connection, requireMember(params, "stores")));
      });
  rpc.add(
      "store.unsubscribe",
      [storeSync](const json& params, RpcReply reply) {
        // The connection pointer may be null here; the call is answered with null in every case.
        auto connection = reply.peer();
        storeSync->unsubscribe(dynamic_cast<RpcConnection*>(connection.get()),
                               requireMember(params, "stores"));
        reply.result(nullptr);
      });
}

void BridgeServer::Impl::listenForEvents() {
  // The listeners hold the set, not the server: one still running while stop() removes it
  // finds the connections closed and sends nothing.
  auto set = connections;
  // Listener ids are kept so stop() can remove each listener.
  eventListener = events.onEvent([set](const AppEvent& e) {
    set->broadcast(notificationText("app.event", {{"name", e.name}, {"detail", e.detail}}));
  });
  noticeListener = events.onNotice([set](const Notice& n) {
    set->broadcast(
        notificationText("notice", {{"title", n.title}, {"text", n.text}, {"variant", n.variant}}));
  });
  logListener = log::addListener([set](const log::Line& line) {
    set->broadcast(
        notificationText("log", {{"level", log::levelName(line.level)}, {"line", line.text}}));
  });
}

void BridgeServer::Impl::accept() {
  acceptor->async_accept(net::make_strand(io), [this](boost::system::error_code ec,
                                                       tcp::socket socket) {
    // An aborted accept or a closed acceptor ends the chain; any other error skips that socket but
    // keeps accepting.
    if (ec == net::error::operation_aborted || !acceptor->is_open()) return;
    // Each accepted socket gets its own strand on the single I/O thread.
    if (!ec) startHttpSession(std::move(socket), *context);
    accept();
  });
}

BridgeServer::BridgeServer(AppLoop& loop, StoreRegistry& stores, RpcRegistry& rpc,
                           FileScope& scope, EventBus& events, BridgeOptions options)
    : impl_(std::make_unique<Impl>(loop, stores, rpc, scope, events, std::move(options))) {}

// Stopping first joins the I/O thread before Impl and the members it uses are destroyed.
BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::start() {
  Impl& m = *impl_;
  // A second start() is a no-op.
  if (m.started) return;

  boost::system::error_code ec;
  const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), m.options.port);
  m.acceptor.emplace(m.io);
  m.acceptor->open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded; on the first error the acceptor is
  // dropped and started stays false, so start() may be tried again.
  if (!ec) m.acceptor->set_option(net::socket_base::reuse_address(true), ec);
  if (!ec) m.acceptor->bind(endpoint, ec);
  if (!ec) m.acceptor->listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    m.acceptor.reset();
    throw Error("Cannot listen on 127.0.0.1:" + std::to_string(m.options.port) + ": " +
                ec.message());
  }
  m.port = m.acceptor->local_endpoint().port();
  m.started = true;

  // Auth is created only now because it needs the port actually bound.
  m.auth = std::make_unique<BridgeAuth>(m.token, m.port);
  m.sync = std::make_shared<StoreSync>(m.stores);
  m.context = std::make_unique<BridgeContext>(
      BridgeContext{*m.auth, m.rpc, m.scope, m.options, *m.connections, m.sessions, {}, {}});
  if (!m.options.bootStores.empty()) {
    // The page's boot snapshots are taken on the app loop; if the sync has already been destroyed,
    // the callback gets an empty JSON array.
    m.context->bootStores = [&m, sync = std::weak_ptr<StoreSync>(m.sync)](
                                std::function<void(std::string)> done) {
      m.loop.post([&m, sync, done = std::move(done)] {
        auto s = sync.lock();
        done(s ? s->bootSnapshots(m.options.bootStores) : std::string("[]"));
      });
    };
  }
  if (m.options.firstPaint) {
    // Answers an empty string when the store is missing or when no saved drawing matches its
    // current state.
    m.context->firstPaint = [&m](std::function<void(std::string)> done) {
      m.loop.post([&m, done = std::move(done)] {
        const Store* store = m.stores.find(m.options.firstPaintStore);
        done(store ? m.options.firstPaint->htmlFor(FirstPaintCache::fingerprintOf(store->drawnState()))
                         .value_or("")
                   : std::string());
      });
    };
  }
  // Must come after the sync is created, since the store methods capture it.
  m.registerMethods();
  m.listenForEvents();

  m.accept();
  // The first accept is queued before the thread runs the context, so the context has work as soon
  // as it starts.
  m.thread = std::thread([&m] { m.io.run(); });
  log::info("[Bridge] Listening on 127.0.0.1:" + std::to_string(m.port));
}

void BridgeServer::stop() {
  Impl& m = *impl_;
  // Runs only once, and only after a successful start().
  if (!m.started || m.stopped) return;
  m.stopped = true;

  // Listeners go first so that no new broadcasts begin during teardown.
  if (m.eventListener) m.events.remove(*m.eventListener);
  if (m.noticeListener) m.events.remove(*m.noticeListener);
  if (m.logListener) log::removeListener(*m.logListener);

  // The acceptor and sessions are closed on the I/O thread; the caller then waits up to
  // kCloseGrace for the sessions to end.
  net::post(m.io, [&m] {
    boost::system::error_code ignored;
    m.acceptor->close(ignored);
    m.sessions.shutdownAll();
  });
  m.sessions.waitEmpty(kCloseGrace);
  // The I/O loop is stopped even if some sessions have not finished within the grace period.
  m.io.stop();
  if (m.thread.joinable()) m.thread.join();
  // Nothing may queue on the sockets' strands once the loop is gone.
  m.connections->closeAll();

  auto sync = m.sync;
  // Detaching happens on the app loop; when stop() is called from another thread, it returns
  // before the detach has run.
  if (m.loop.inLoop()) {
    sync->detach();
  } else {
    m.loop.post([sync] { sync->detach(); });
  }
}

uint16_t BridgeServer::port() const { return impl_->port; }

const std::string& BridgeServer::token() const { return impl_->token; }

std::string BridgeServer::entryUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

size_t BridgeServer::connectionCount() const { return impl_->connections->size(); }

}  // namespace tavrin

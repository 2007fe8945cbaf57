/*
 * Runs one WebSocket connection per accepted upgrade. start() registers the session with the
 * tracker, sets timeouts and answers the handshake. onAccept then creates an RpcConnection and
 * begins a read loop that hands each text message to it. Replies are posted back onto the socket's
 * executor and kept in a byte-counted queue that is written one frame at a time, each finished
 * write starting the next. Every pending handler holds a shared_ptr to the session, so the session
 * lives until the last completion. The closing_ flag stops all further queueing and writing.
 */
#include "server/ws_session.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <deque>
#include <memory>
#include <string>

#include "core/base/log.h"
#include "server/bridge_context.h"
#include "server/connection_set.h"
#include "server/rpc_connection.h"
#include "server/session_tracker.h"

namespace tavrin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {

// An incoming message larger than this fails the read, and onRead then ends the session.
constexpr size_t kMaxMessage = 64 * 1024 * 1024;
// A connection that stops reading while this much waits for it is dropped: the UI reconnects
// and subscribes again, which costs less than holding an ever-growing queue.
constexpr size_t kMaxQueued = 64 * 1024 * 1024;

class WebSocketSession : public Session, public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(beast::tcp_stream&& stream, BridgeContext& context)
      : ws_(std::move(stream)), ctx_(context) {}

  // Runs when the last handler holding the session has finished. A trackId_ of 0 means the tracker
  // never took the session, so nothing is removed.
  ~WebSocketSession() override {
    if (connection_) connection_->close();
    if (trackId_) ctx_.sessions.remove(trackId_);
  }

  void start(http::request<http::empty_body> upgrade) {
    upgrade_ = std::move(upgrade);
    trackId_ = ctx_.sessions.add(weak_from_this());
    // A zero id means the session was refused. No handshake is started, so the temporary
    // shared_ptr in startWebSocketSession is the only owner, and the session and its socket go
    // with it.
    if (!trackId_) return;
    // The TCP-level timer is cleared because the websocket timeouts set below govern the
    // connection from here on.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeouts;
    timeouts.handshake_timeout = std::chrono::seconds(10);
    timeouts.idle_timeout = websocket::stream_base::none();  // the UI may be quiet for hours
    timeouts.keep_alive_pings = false;
    ws_.set_option(timeouts);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& res) { res.set(http::field::server, "Tavrin"); }));
    ws_.read_message_max(kMaxMessage);
    ws_.async_accept(upgrade_,
                     beast::bind_front_handler(&WebSocketSession::onAccept, shared_from_this()));
  }

  void shutdown() override {
    // The close is posted so that it runs on the socket's executor like every other handler,
    // whatever thread calls shutdown(). The captured pointer keeps the session alive until then.
    net::post(ws_.get_executor(), [self = shared_from_this()] { self->closeGracefully(); });
  }

 private:
  void onAccept(beast::error_code ec) {
    if (ec) return;
    // The send callback keeps only a weak pointer, so a connection that outlives the session drops
    // its messages instead of keeping the session alive. Each message hops to the socket executor
    // before it touches the queue.
    std::weak_ptr<WebSocketSession> weak = weak_from_this();
    auto executor = ws_.get_executor();
    connection_ = std::make_shared<RpcConnection>(ctx_.rpc, [weak, executor](Outgoing message) {
      net::post(executor, [weak, message = std::move(message)]() mutable {
        if (auto self = weak.lock()) self->enqueue(std::move(message));
      });
    });
    ctx_.connections.add(connection_);
    read();
  }

  void read() {
    ws_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, size_t) {
    // Any read error, including a closed peer or an oversized message, ends the session. No new
    // read is started, so the session is released once its pending handlers finish.
    if (ec) return end();
    // Binary frames are read and then discarded without reaching the connection.
    if (ws_.got_text()) {
      const auto data = buffer_.cdata();
      connection_->receive(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    // The whole buffer is consumed because each read fills it with exactly one message.
    buffer_.consume(buffer_.size());
    read();
  }

  void enqueue(Outgoing message) {
    if (closing_) return;
    auto text = message.takeText();
    // The bytes are counted before the limit check, so the message that crosses 64 MB is the one
    // that ends the session.
    queuedBytes_ += text->size();
    queue_.push_back(std::move(text));
    if (queuedBytes_ > kMaxQueued) {
      log::warn("[Bridge] Dropping a connection that stopped reading (64 MB waiting)");
      return end();
    }
    // A write starts only when this message is alone in the queue; otherwise the write already in
    // flight picks it up in onWrite, which keeps a single write outstanding.
    if (queue_.size() == 1) writeFront();
  }

  void writeFront() {
    ws_.text(true);
    ws_.async_write(net::buffer(*queue_.front()),
                    beast::bind_front_handler(&WebSocketSession::onWrite, shared_from_this()));
  }

  void onWrite(beast::error_code ec, size_t) {
    // Once closing_ is set the queue has been cleared, so front() must not be read here.
    if (closing_) return;
    if (ec) return end();
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    if (!queue_.empty()) writeFront();
  }

  void closeGracefully() {
    if (closing_) return;
    // Before onAccept there is no connection and the handshake is still pending, so the socket is
    // closed outright instead of sending a close frame.
    if (!connection_) return end();  // still in the handshake
    closing_ = true;
    connection_->close();
    queue_.clear();
    queuedBytes_ = 0;
    // The socket is closed whatever the outcome of the close handshake.
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](beast::error_code) { self->closeSocket(); });
  }

  // The connection is over: stop sending, cancel its calls, release the socket.
  void end() {
    closing_ = true;
    if (connection_) connection_->close();
    queue_.clear();
    queuedBytes_ = 0;
    closeSocket();
  }

  void closeSocket() {
    beast::error_code ec;
    // The error is ignored because an earlier end() may already have closed the socket.
    beast::get_lowest_layer(ws_).socket().close(ec);
  }

  websocket::stream<beast::tcp_stream> ws_;
  BridgeContext& ctx_;
  http::request<http::empty_body> upgrade_;
  beast::flat_buffer buffer_;
  std::shared_ptr<RpcConnection> connection_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  size_t queuedBytes_ = 0;
  uint64_t trackId_ = 0;
  bool closing_ = false;
};

}  // namespace

// The new session is owned only by the shared_ptrs its handlers capture, so nothing here keeps a
// reference to it.
void startWebSocketSession(beast::tcp_stream stream, http::request<http::empty_body> upgrade,
                           BridgeContext& context) {
  std::make_shared<WebSocketSession>(std::move(stream), context)->start(std::move(upgrade));
}

}  // namespace tavrin

/*
 * Serves one accepted HTTP connection: each request header is read, checked against the auth
 * verdict and routed, and every async handler holds a shared_ptr to the session, so it lives until
 * the last one finishes. Only /upload reads a body, streaming it into a temporary file that is
 * then placed under its name; GET and HEAD serve UI files, the /boot snapshots and /media files
 * with byte ranges. Responses are written in pieces, with the idle deadline renewed for each
 * piece, and then the connection reads the next header or closes. A /rpc WebSocket upgrade moves
 * the stream to a WebSocket session.
 */
#include "server/http_session.h"

#include <unistd.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.h"
#include "core/base/file_scope.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "server/auth.h"
#include "server/bridge_context.h"
#include "server/bridge_server.h"
#include "server/content_type.h"
#include "server/file_range_body.h"
#include "server/media.h"
#include "server/rpc_connection.h"
#include "server/session_tracker.h"
#include "server/static_files.h"
#include "server/upload.h"
#include "core/base/url_codec.h"
#include "server/ws_session.h"

namespace tavrin {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

namespace {

// Checked against Content-Length before the temporary file is made, and set again as the upload
// parser's body limit.
constexpr uint64_t kUploadLimit = uint64_t(2) << 30;  // 2 GiB
// A longer header fails the read with an error, and onHeader then closes the socket without an
// answer.
constexpr size_t kHeaderLimit = 64 * 1024;           // long percent-encoded media paths
// An idle keep-alive connection, or a transfer that stalls this long, is closed.
constexpr auto kIdle = std::chrono::seconds(60);

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// The tracker only holds it weakly (weak_from_this), so its lifetime rests on the shared_ptr
// copies that pending handlers capture.
class HttpSession : public Session, public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket&& socket, BridgeContext& context)
      : stream_(std::move(socket)), ctx_(context) {}

  // Removes a temporary upload that was never placed, and leaves the tracker only if still
  // registered; trackId_ is 0 after a handover or a refused start.
  ~HttpSession() override {
    discardUpload();
    if (trackId_) ctx_.sessions.remove(trackId_);
  }

  // Must be called on an object owned by a shared_ptr, since it uses weak_from_this and
  // shared_from_this; dispatch starts the first read on the stream's executor, where all later
  // work runs.
  void start() {
    trackId_ = ctx_.sessions.add(weak_from_this());
    if (!trackId_) return;  // the server is stopping; the socket closes with this session
    net::dispatch(stream_.get_executor(),
                  beast::bind_front_handler(&HttpSession::readHeader, shared_from_this()));
  }

  // May be called from another thread, so the close is posted to the stream's executor; pending
  // reads and writes then complete with errors, and their handlers release the session.
  void shutdown() override {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->closeSocket(); });
  }

 private:
  // Each request gets a new parser because a parser holds one message; the idle deadline set here
  // also bounds how long a keep-alive connection may wait for its next request.
  void readHeader() {
    header_.emplace();
    header_->header_limit(kHeaderLimit);
    header_->body_limit(boost::none);  // each route sets its own limit
    stream_.expires_after(kIdle);
    http::async_read_header(stream_, buffer_, *header_,
                            beast::bind_front_handler(&HttpSession::onHeader, shared_from_this()));
  }

  // Copies what the answer needs before routing: version and keep-alive shape every response,
  // bodyPending_ is true when the header announces a body not yet read, and a HEAD answer writes
  // only headers.
  void onHeader(beast::error_code ec, size_t) {
    if (ec) return closeSocket();
    const auto& req = header_->get();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    bodyPending_ = !header_->is_done();
    headOnly_ = req.method() == http::verb::head;

    RequestFacts facts;
    facts.method = sv(req.method_string());
    facts.target = sv(req.target());
    facts.host = sv(req[http::field::host]);
    facts.cookie = sv(req[http::field::cookie]);
    const auto origin = req.find(http::field::origin);
    facts.hasOrigin = origin != req.end();
    if (facts.hasOrigin) facts.origin = sv(origin->value());
    facts.websocketUpgrade = beast::websocket::is_upgrade(req);

    AuthVerdict verdict = ctx_.auth.check(facts);
    // A missing or repeated Host header refuses the request, whatever the auth check said.
    if (req.count(http::field::host) != 1) verdict = AuthVerdict::refuse;
    switch (verdict) {
      case AuthVerdict::refuse:
        return sendText(http::status::forbidden, "Forbidden");
      case AuthVerdict::setCookie:
        return sendSessionCookie();
      case AuthVerdict::allow:
        return route();
    }
  }

  // Order matters: the upgrade and /upload checks come before the body check because only those
  // paths take over the stream; any other request that brought a body gets 400, and because
  // keepAlive() is then false the connection closes.
  void route() {
    const auto& req = header_->get();
    const RequestTarget target = splitTarget(sv(req.target()));

    if (beast::websocket::is_upgrade(req)) {
      if (target.path != "/rpc") return sendText(http::status::not_found, "Not found");
      // The WebSocket session owns the socket from here on.
      handedOver_ = true;
      // The session leaves the tracker because it no longer owns a socket to shut down, and the
      // deadline set in readHeader is cleared so that it cannot close the WebSocket.
      ctx_.sessions.remove(trackId_);
      trackId_ = 0;
      stream_.expires_never();
      startWebSocketSession(std::move(stream_), header_->release(), ctx_);
      return;
    }
    if (target.path == "/upload") {
      if (req.method() != http::verb::post) {
        return sendText(http::status::method_not_allowed, "Method not allowed");
      }
      return startUpload(target.query);
    }
    if (bodyPending_) return sendText(http::status::bad_request, "Unexpected request body");
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
      return sendText(http::status::method_not_allowed, "Method not allowed");
    }
    constexpr std::string_view kMedia = "/media/";
    if (target.path.substr(0, kMedia.size()) == kMedia) {
      return serveMedia(target.path.substr(kMedia.size()));
    }
    if (target.path == "/rpc") return sendText(http::status::bad_request, "WebSocket upgrade required");
    if (target.path == "/boot") return serveBootStores();
    serveUi(target.path);
  }

  // ---- answers -------------------------------------------------------------------------

  bool keepAlive() const { return keepAlive_ && !bodyPending_; }

  template <class Body>
  http::response<Body> makeResponse(http::status status) const {
    http::response<Body> res{status, version_};
    res.set(http::field::server, "Tavrin");
    res.set("X-Content-Type-Options", "nosniff");
    res.keep_alive(keepAlive());
    return res;
  }

  void sendText(http::status status, std::string_view text) {
    auto res = makeResponse<http::string_body>(status);
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::string(text);
    res.prepare_payload();
    write(std::move(res));
  }

  void sendJson(const json& value) { sendJsonText(dumpJson(value)); }

  void sendJsonText(std::string text) {
    auto res = makeResponse<http::string_body>(http::status::ok);
    res.set(http::field::content_type, "application/json");
    res.set(http::field::cache_control, "no-store");
    res.body() = std::move(text);
    res.prepare_payload();
    write(std::move(res));
  }

  // Every answer other than badRequest and forbidden, ok included, becomes 404.
  void sendRefusal(FileAnswer answer) {
    switch (answer) {
      case FileAnswer::badRequest: return sendText(http::status::bad_request, "Bad request");
      case FileAnswer::forbidden: return sendText(http::status::forbidden, "Forbidden");
      default: return sendText(http::status::not_found, "Not found");
    }
  }

  void sendSessionCookie() {
    auto res = makeResponse<http::empty_body>(http::status::found);
    res.set(http::field::location, "/");
    res.set(http::field::set_cookie, ctx_.auth.sessionCookie());
    res.set(http::field::cache_control, "no-store");
    res.prepare_payload();
    write(std::move(res));
  }

  // Writes piece by piece so a stalled reader is noticed per piece, not per file.
  template <class Body>
  void write(http::response<Body>&& res) {
    // The message and serializer live on the heap, shared by each piece's handler, because the
    // serializer refers to the message and both must outlive several async writes.
    auto message = std::make_shared<http::response<Body>>(std::move(res));
    auto serializer = std::make_shared<http::response_serializer<Body>>(*message);
    writeSome(std::move(message), std::move(serializer), !keepAlive());
  }

  template <class Message, class Serializer>
  void writeSome(std::shared_ptr<Message> message, std::shared_ptr<Serializer> serializer,
                 bool close) {
    stream_.expires_after(kIdle);
    auto done = [self = shared_from_this(), message, serializer, close](beast::error_code ec,
                                                                        size_t) {
      if (ec) return self->closeSocket();
      // For HEAD the header is the whole answer; prepare_payload has still set the length of the
      // body that a GET would receive.
      if (!self->headOnly_ && !serializer->is_done()) {
        return self->writeSome(message, serializer, close);
      }
      self->afterResponse(close);
    };
    if (headOnly_) {
      http::async_write_header(stream_, *serializer, std::move(done));
    } else {
      http::async_write_some(stream_, *serializer, std::move(done));
    }
  }

  // A kept-alive connection goes straight back to reading the next header, so requests on one
  // connection are answered one at a time.
  void afterResponse(bool close) {
    if (close) return closeSocket();
    readHeader();
  }

  // Does nothing after a handover because stream_ has been moved; shutdown errors are ignored
  // since the peer may already be gone.
  void closeSocket() {
    if (handedOver_) return;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  // ---- files ---------------------------------------------------------------------------

  // Opens a file for a body; false when it cannot be read.
  static bool openBody(const fs::path& path, FileRangeBody::value_type& body, uint64_t& size) {
    beast::error_code ec;
    body.file.open(path.c_str(), beast::file_mode::scan, ec);
    if (ec) return false;
    size = body.file.size(ec);
    return !ec;
  }

  // The index page goes through serveIndexWithBootLinks when either boot hook exists. Index
  // answers are never cached, and hashed assets are cached for a year (31536000 seconds); if both
  // flags hold, the header set later wins.
  void serveUi(std::string_view path) {
    const UiFile file = resolveUiFile(ctx_.options.uiDir, path);
    if (file.answer != FileAnswer::ok) return sendRefusal(file.answer);
    if (file.index && (ctx_.bootStores || ctx_.firstPaint)) return serveIndexWithBootLinks(file.path);
    FileRangeBody::value_type body;
    uint64_t size = 0;
    if (!openBody(file.path, body, size)) return sendRefusal(FileAnswer::notFound);
    body.length = size;

    auto res = makeResponse<FileRangeBody>(http::status::ok);
    res.set(http::field::content_type, uiContentType(file.path));
    res.set("Content-Security-Policy", ctx_.auth.contentSecurityPolicy());
    if (file.index) res.set(http::field::cache_control, "no-store");
    if (file.hashed) res.set(http::field::cache_control, "public, max-age=31536000, immutable");
    res.body() = std::move(body);
    res.prepare_payload();
    write(std::move(res));
  }

  // The page with the preload of /boot and the saved first drawing, looked up on the loop
  // while the file is read here.
  void serveIndexWithBootLinks(const fs::path& path) {
    std::string html;
    {
      std::ifstream in(path, std::ios::binary);
      if (!in) return sendRefusal(FileAnswer::notFound);
      html.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The file is read whole and synchronously on this executor; the firstPaint callback may
    // answer on another thread, so the reply is posted back to the stream's executor before the
    // session is touched. Without firstPaint the page is built at once with an empty drawing.
    auto answer = [self = shared_from_this(), html = std::move(html)](std::string drawing) mutable {
      net::post(self->stream_.get_executor(), [self, html = std::move(html),
                                               drawing = std::move(drawing)]() mutable {
        auto res = self->makeResponse<http::string_body>(http::status::ok);
        res.set(http::field::content_type, "text/html; charset=utf-8");
        res.set("Content-Security-Policy", self->ctx_.auth.contentSecurityPolicy());
        res.set(http::field::cache_control, "no-store");
        res.body() = withBootLinks(std::move(html), drawing);
        res.prepare_payload();
        self->write(std::move(res));
      });
    };
    if (ctx_.firstPaint) ctx_.firstPaint(std::move(answer));
    else answer({});
  }

  // The boot stores' snapshots the page fetches while it loads: its first screen can be drawn
  // from them before the socket is open.
  void serveBootStores() {
    // Answers 404 when no boot hook exists; otherwise the snapshot text arrives through a callback
    // and is posted to the stream's executor before the answer is sent.
    if (!ctx_.bootStores) return sendText(http::status::not_found, "Not found");
    ctx_.bootStores([self = shared_from_this()](std::string text) mutable {
      net::post(self->stream_.get_executor(), [self, text = std::move(text)]() mutable {
        self->sendJsonText(std::move(text));
      });
    });
  }

  void serveMedia(std::string_view encoded) {
    const ResolvedFile file = resolveMediaPath(ctx_.scope, encoded);
    if (file.answer != FileAnswer::ok) return sendRefusal(file.answer);
    FileRangeBody::value_type body;
    uint64_t size = 0;
    if (!openBody(file.path, body, size)) return sendRefusal(FileAnswer::notFound);

    const ByteRange range = parseByteRange(sv(header_->get()[http::field::range]), size);
    if (range.kind == ByteRange::unsatisfiable) {
      auto res = makeResponse<http::empty_body>(http::status::range_not_satisfiable);
      res.set(http::field::content_range, "bytes */" + std::to_string(size));
      res.set(http::field::accept_ranges, "bytes");
      res.prepare_payload();
      return write(std::move(res));
    }
    // Example: a size of 1000 with "bytes=500-" gives first 500, last 999, length 500, status 206
    // and "Content-Range: bytes 500-999/1000"; without a Range header the answer is 200 with all
    // 1000 bytes.
    const bool part = range.kind == ByteRange::part;
    body.offset = part ? range.first : 0;
    body.length = part ? range.length() : size;

    auto res = makeResponse<FileRangeBody>(part ? http::status::partial_content : http::status::ok);
    res.set(http::field::content_type, mediaContentType(file.path));
    res.set(http::field::accept_ranges, "bytes");
    if (part) {
      res.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                              std::to_string(range.last) + "/" +
                                              std::to_string(size));
    }
    res.body() = std::move(body);
    res.prepare_payload();
    write(std::move(res));
  }

  // ---- upload --------------------------------------------------------------------------

  void startUpload(std::string_view query) {
    // These checks run before anything touches disk: a declared length (a chunked body has none
    // and is refused), at most 2 GiB, and a name query parameter that safeUploadName accepts.
    const auto length = header_->content_length();
    if (!length) return sendText(http::status::length_required, "Content-Length required");
    if (*length > kUploadLimit) return sendText(http::status::payload_too_large, "File too large");
    const auto requested = queryParam(query, "name");
    const auto name = requested ? safeUploadName(*requested) : std::nullopt;
    if (!name) return sendText(http::status::bad_request, "Invalid file name");

    const fs::path dir = ctx_.options.uploadDir;
    std::error_code fsError;
    fs::create_directories(dir, fsError);
    beast::file file;
    beast::error_code ec;
    // The uuid gives each upload its own temporary name, and write_new fails rather than overwrite
    // an existing file.
    const fs::path temp = dir / (".upload-" + newUuid() + ".part");
    if (!fsError) file.open(temp.c_str(), beast::file_mode::write_new, ec);
    if (fsError || ec) {
      log::warn("[Bridge] Cannot store an upload in " + dir.string() + ": " +
                (fsError ? fsError.message() : ec.message()));
      return sendText(http::status::internal_server_error, "Cannot store the upload");
    }
    uploadTemp_ = temp;
    uploadName_ = *name;

    // An empty body has nothing to read, so the empty file is placed right away.
    if (*length == 0) {
      file.close(ec);
      return finishUpload();
    }
    const bool wantsContinue =
        beast::iequals(header_->get()[http::field::expect], "100-continue");
    // The header parser is moved into a file-body parser for the same message, so body bytes
    // already read into buffer_ are written first.
    upload_.emplace(std::move(*header_));
    upload_->body_limit(kUploadLimit);
    upload_->get().body().reset(std::move(file), ec);
    if (!wantsContinue) return readUploadPiece();
    // Clients that ask first (curl does for large bodies) would otherwise wait a second.
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(kIdle);
    net::async_write(stream_, net::buffer(kContinue.data(), kContinue.size()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       if (ec) {
                         self->discardUpload();
                         return self->closeSocket();
                       }
                       self->readUploadPiece();
                     });
  }

  // Uses read_some rather than read, so the idle deadline is renewed for each piece and a stalled
  // sender is dropped after 60 seconds.
  void readUploadPiece() {
    stream_.expires_after(kIdle);
    http::async_read_some(stream_, buffer_, *upload_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            self->onUploadPiece(ec);
                          });
  }

  void onUploadPiece(beast::error_code ec) {
    // A failed or timed-out read drops the partial file and closes the connection without an
    // answer.
    if (ec) {
      log::warn("[Bridge] Upload of " + uploadName_ + " stopped: " + ec.message());
      discardUpload();
      return closeSocket();
    }
    if (!upload_->is_done()) return readUploadPiece();
    // The body has been fully read, so the answer may keep the connection alive.
    bodyPending_ = false;
    auto& file = upload_->get().body().file();
    // On disk before it appears under its name.
    ::fsync(file.native_handle());
    file.close(ec);
    upload_.reset();
    finishUpload();
  }

  // The size is taken from the temporary file before it is placed. Clearing uploadTemp_ after a
  // successful placement keeps discardUpload from removing the file, and adding the file to the
  // scope lets /media serve it.
  void finishUpload() {
    std::error_code ec;
    const uint64_t size = fs::file_size(uploadTemp_, ec);
    fs::path placed;
    try {
      placed = placeUpload(uploadTemp_, ctx_.options.uploadDir, uploadName_);
    } catch (const Error& e) {
      log::warn("[Bridge] " + std::string(e.what()));
      discardUpload();
      return sendText(http::status::internal_server_error, "Cannot store the upload");
    }
    uploadTemp_.clear();
    ctx_.scope.addFile(placed);
    sendJson({{"path", placed.string()}, {"name", placed.filename().string()}, {"size", size}});
  }

  void discardUpload() {
    // The parser is reset first, which closes the file it holds, and then the temporary file is
    // removed; once the path is cleared, a second call only resets the parser.
    upload_.reset();
    if (uploadTemp_.empty()) return;
    std::error_code ec;
    fs::remove(uploadTemp_, ec);
    uploadTemp_.clear();
  }

  beast::tcp_stream stream_;
  BridgeContext& ctx_;
  beast::flat_buffer buffer_;
  // Parser for the current request's header; the routes read its fields until the answer is
  // written.
  std::optional<http::request_parser<http::empty_body>> header_;
  std::optional<http::request_parser<http::file_body>> upload_;
  fs::path uploadTemp_;
  std::string uploadName_;
  // 0 when the session is not registered with the tracker.
  uint64_t trackId_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  bool bodyPending_ = false;
  bool headOnly_ = false;
  bool handedOver_ = false;
};

}  // namespace

// The session keeps itself alive through the handlers that start schedules; the pointer made here
// is dropped on return.
void startHttpSession(tcp::socket socket, BridgeContext& context) {
  std::make_shared<HttpSession>(std::move(socket), context)->start();
}

}  // namespace tavrin

#pragma once
// A small HTTP/1.1 server for simulators and tests. Each connection has its own thread and
// handlers run on it, so a handler may block or sleep without holding up other requests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace tavrin::sim {

struct SimRequest {
  std::string method;
  std::string target;  // as received: origin form ("/a?b=c"), or absolute form through a proxy
  std::string path;    // percent-decoded, without the query
  std::map<std::string, std::string> query;    // percent-decoded ("+" is a space)
  std::map<std::string, std::string> headers;  // lower-case names; repeated ones joined by ", "
  std::string body;

  std::string header(const std::string& lowerName) const;
};

struct SimResponse {
  struct Chunk {
    std::chrono::milliseconds delay{0};  // waited before this chunk is sent
    std::string data;
  };

  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // sent as given, repeats allowed
  std::string body;
  // When not empty the body is sent with chunked transfer encoding, piece by piece, instead of
  // `body`: for slow and streamed answers.
  std::vector<Chunk> chunks;
  std::chrono::milliseconds delay{0};  // waited before the status line is sent
  bool dropConnection = false;         // close the socket without answering

  static SimResponse text(std::string body, int status = 200,
                          std::string contentType = "text/plain; charset=utf-8");
  static SimResponse json(const nlohmann::json& value, int status = 200);
};

using SimHandler = std::function<SimResponse(const SimRequest&)>;

// A WebSocket opened through a websocket route.
class SimWebSocket {
 public:
  virtual ~SimWebSocket() = default;
  // Queues a text message (sent in order); false once the socket has closed.
  virtual bool send(std::string text) = 0;
  // Queues a binary message, in order with the text ones.
  virtual bool sendBinary(std::string bytes) = 0;
  // Ends the connection at once, without a close frame: a lost connection.
  virtual void drop() = 0;
  virtual bool isOpen() const = 0;
};

struct SimWebSocketRoute {
  // When set and it returns a response, that response is sent instead of the upgrade.
  std::function<std::optional<SimResponse>(const SimRequest&)> refuse;
  // Called on the connection's thread once the socket is open, before any message is sent.
  std::function<void(const SimRequest&, const std::shared_ptr<SimWebSocket>&)> onOpen;
  // Each message from the peer, on the socket's I/O thread (text and binary alike). Unset:
  // messages are read and dropped.
  std::function<void(const std::shared_ptr<SimWebSocket>&, const std::string&)> onMessage;
  // Called once the socket has closed (either side, or the server stopping).
  std::function<void(const std::shared_ptr<SimWebSocket>&)> onClose;
};

class SimHttpServer {
 public:
  // port 0: a free port chosen by the system. Listens on 127.0.0.1 only.
  explicit SimHttpServer(uint16_t port = 0);
  ~SimHttpServer();
  SimHttpServer(const SimHttpServer&) = delete;
  SimHttpServer& operator=(const SimHttpServer&) = delete;

  // method "*" matches every method. Of the routes whose method matches and whose prefix
  // starts the path, the longest prefix wins. Unmatched requests get 404. Routes may be added
  // while the server runs. A handler that throws answers 500 with the error's text.
  void route(std::string method, std::string pathPrefix, SimHandler handler);

  // WebSocket upgrade requests whose path starts with pathPrefix (longest prefix wins) go to
  // `route`; other requests to that path keep going to the HTTP routes.
  void websocket(std::string pathPrefix, SimWebSocketRoute route);

  void start();
  // Closes the listener and every connection, wakes delayed answers, joins all threads.
  void stop();
  uint16_t port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::sim

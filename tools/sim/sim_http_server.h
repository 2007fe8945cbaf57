#pragma once
// A small HTTP/1.1 server for simulators and tests. Each connection has its own thread and
// handlers run on it, so a handler may block or sleep without holding up other requests.
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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

  void start();
  // Closes the listener and every connection, wakes delayed answers, joins all threads.
  void stop();
  uint16_t port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Percent-decodes text; with plusIsSpace, "+" becomes a space (query strings).
std::string percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace tavrin::sim

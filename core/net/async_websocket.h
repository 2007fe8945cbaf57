#pragma once
// A WebSocket client (ws:// and wss://) that lives on an Asio executor instead of a thread of its
// own, for event streams that many jobs follow at once (one per ComfyUI run). Every call and
// every callback happens on the executor's thread; close() may be called from anywhere.
// wss:// verifies the certificate (system trust store) and the host name, and sends SNI.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

class AsyncWebSocket : public std::enable_shared_from_this<AsyncWebSocket> {
 public:
  static std::shared_ptr<AsyncWebSocket> create(boost::asio::any_io_executor executor);
  ~AsyncWebSocket();

  // Connects and upgrades; `done` gets an empty text on success, else a readable failure.
  // `headers` go with the upgrade request (a keyed server's Authorization).
  using Headers = std::vector<std::pair<std::string, std::string>>;
  void connect(const std::string& url, std::chrono::milliseconds timeout,
               std::function<void(std::string error)> done, Headers headers = {});
  // After a successful connect: every text message goes to onText, then onEnd once: empty text
  // for a clean close or close(), else why. Binary messages (a server's previews, tens of MB
  // at times) are read in pieces and dropped as they come; onBinary, when given, learns their
  // first bytes and size. A text message past 16 MB ends the connection.
  using BinarySeen = std::function<void(std::string_view firstBytes, uint64_t size)>;
  void readAll(std::function<void(std::string text)> onText,
               std::function<void(std::string error)> onEnd, BinarySeen onBinary = {});
  // Drops the connection at once; pending operations end. Any thread, any number of times.
  void close();

 private:
  struct Impl;
  struct Reader;
  void readNext(std::shared_ptr<Reader> reader);
  explicit AsyncWebSocket(boost::asio::any_io_executor executor);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin

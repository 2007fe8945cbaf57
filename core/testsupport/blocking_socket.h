#pragma once
// A WebSocket read from a test's own thread: AsyncWebSocket on a private I/O thread, with its
// messages queued for next(). For tests that follow a server's event stream step by step.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::test {

class BlockingSocket {
 public:
  BlockingSocket();
  ~BlockingSocket();
  BlockingSocket(const BlockingSocket&) = delete;
  BlockingSocket& operator=(const BlockingSocket&) = delete;

  // Connects and starts reading; throws Error with the client's failure text.
  void connect(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The next text message; nullopt once the stream ended cleanly. Throws Error when the
  // connection was lost, and when nothing arrives within `wait`.
  std::optional<std::string> next(std::chrono::milliseconds wait = std::chrono::seconds(30));
  // Ends the connection from this side.
  void close();

  // The binary messages seen so far (next() skips them): their size and first bytes.
  struct BinaryFrame {
    uint64_t size = 0;
    std::string head;
  };
  std::vector<BinaryFrame> binaryFrames() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin::test

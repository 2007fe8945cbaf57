#pragma once
// A WebSocket client (ws:// and wss://) for long-lived event streams such as a ComfyUI server's
// /ws. Calls block the caller; the socket itself lives on a private I/O thread, so one thread
// may sit in read() while another calls send(). Every wait wakes within 100 ms of a cancel.
// wss:// verifies the certificate (system trust store) and the host name, and sends SNI.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "core/base/cancel_token.h"

namespace tavrin {

class WebSocketClient {
 public:
  WebSocketClient();
  ~WebSocketClient();  // closes the connection without waiting for the server
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Opens the connection and finishes the upgrade. Throws Error with a readable text (bad URL,
  // refused connection, TLS failure, refused upgrade), "WebSocket connect timed out after N
  // ms", or CancelledError("Cancelled"). Call once per client.
  void connect(const std::string& url, const CancelToken& cancel = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // The next text message. Binary frames (e.g. preview images) are skipped. nullopt once the
  // server has closed the connection cleanly; a connection lost otherwise throws Error.
  // On cancel the connection is dropped and CancelledError("Cancelled") is thrown: the client
  // is unusable afterwards.
  std::optional<std::string> read(const CancelToken& cancel = {});

  // Sends a text message; safe from any thread, also while another thread is in read().
  void send(const std::string& text, const CancelToken& cancel = {});

  // Sends a close frame and waits briefly for the server's; never throws.
  void close();

  bool isOpen() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tavrin

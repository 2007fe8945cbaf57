#pragma once
// ws:// and wss:// addresses, taken apart for a connection.
#include <string>

namespace tavrin {

struct WsUrl {
  bool secure = false;
  std::string host;  // without IPv6 brackets
  std::string port;
  std::string hostHeader;
  std::string target;
};

// Throws Error("Not a WebSocket address: ...") for anything else.
WsUrl parseWebSocketUrl(const std::string& url);

}  // namespace tavrin

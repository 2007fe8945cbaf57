#include "core/net/websocket_url.h"
#include "core/base/ascii.h"

#include <algorithm>
#include <cctype>

#include "core/base/error.h"

namespace tavrin {

WsUrl parseWebSocketUrl(const std::string& url) {
  WsUrl out;
  const std::string lowerUrl = asciiLower(url);
  size_t rest = 0;
  if (lowerUrl.starts_with("ws://")) {
    rest = 5;
  } else if (lowerUrl.starts_with("wss://")) {
    out.secure = true;
    rest = 6;
  } else {
    throw Error("Not a WebSocket address: " + url);
  }
  const size_t pathStart = url.find_first_of("/?#", rest);
  const std::string authority =
      url.substr(rest, pathStart == std::string::npos ? std::string::npos : pathStart - rest);
  std::string target = pathStart == std::string::npos ? "/" : url.substr(pathStart);
  if (const size_t hash = target.find('#'); hash != std::string::npos) target.resize(hash);
  // A target that starts with a query gets a leading slash: "?x" becomes "/?x", and an empty
  // target becomes "/".
  if (target.empty() || target[0] != '/') target = "/" + target;
  out.target = target;

  std::string portText;
  if (authority.starts_with("[")) {
    const size_t close = authority.find(']');
    if (close == std::string::npos) throw Error("Not a WebSocket address: " + url);
    out.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') throw Error("Not a WebSocket address: " + url);
      portText = authority.substr(close + 2);
    }
  } else {
    // The last colon separates the port, so "h:81" gives host "h" and port "81"; with no colon,
    // substr(0, npos) keeps the whole authority as the host.
    const size_t colon = authority.rfind(':');
    out.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  // An '@' would mean user information in front of the host, which this parser does not accept.
  if (out.host.empty() || out.host.find('@') != std::string::npos)
    throw Error("Not a WebSocket address: " + url);
  const std::string defaultPort = out.secure ? "443" : "80";
  if (portText.empty()) portText = defaultPort;
  // The length check runs before std::stoi so an overlong digit string cannot overflow it; "99999"
  // passes the length and digit checks but fails the range check.
  if (portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); }) ||
      std::stoi(portText) < 1 || std::stoi(portText) > 65535)
    throw Error("Not a WebSocket address: " + url);
  out.port = portText;
  const std::string bracketed = out.host.find(':') != std::string::npos ? "[" + out.host + "]" : out.host;
  out.hostHeader = portText == defaultPort ? bracketed : bracketed + ":" + portText;
  return out;
}

}  // namespace tavrin

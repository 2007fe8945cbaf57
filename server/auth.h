#pragma once
// Who may talk to the bridge: a request whose Host names this port on 127.0.0.1 or
// localhost, carrying the session cookie that the one-time token URL hands out. A WebSocket
// upgrade must also come from this origin; so must any state-changing request that names an
// origin (other local pages are "same site" for cookies, whatever their port).
#include <cstdint>
#include <string>
#include <string_view>

namespace tavrin {

struct RequestFacts {
  std::string_view method;  // "GET", "POST", ...
  std::string_view target;  // "/path?query"
  std::string_view host;
  std::string_view cookie;  // the Cookie header, empty when absent
  std::string_view origin;  // the Origin header, empty when absent
  bool hasOrigin = false;
  bool websocketUpgrade = false;
};

enum class AuthVerdict {
  allow,      // serve the request
  setCookie,  // the token URL: answer 302 to "/" with the session cookie
  refuse,     // 403, nothing done
};

class BridgeAuth {
 public:
  static constexpr std::string_view kCookieName = "tavrin_session";

  BridgeAuth(std::string token, uint16_t port);

  AuthVerdict check(const RequestFacts& request) const;

  bool hostAllowed(std::string_view host) const;
  bool originAllowed(std::string_view origin) const;
  // The session cookie's value matches the token (compared in constant time).
  bool cookieValid(std::string_view cookieHeader) const;
  bool tokenMatches(std::string_view candidate) const;

  // The Set-Cookie value that the token URL answers with.
  std::string sessionCookie() const;
  // The Content-Security-Policy of UI pages.
  std::string contentSecurityPolicy() const;

 private:
  std::string token_;
  uint16_t port_;
};

}  // namespace tavrin

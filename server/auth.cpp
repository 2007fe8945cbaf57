/*
 * Decides each bridge request from its Host, Origin, target and Cookie. A token URL earns the
 * session cookie, and every other request must present that cookie. Tokens are compared with
 * OpenSSL's constant-time compare, once the lengths are found equal. The class also builds the
 * Set-Cookie text and the page's Content-Security-Policy, both tied to the one port it was given.
 */
#include "server/auth.h"

#include <openssl/crypto.h>

#include "core/base/url_codec.h"

namespace tavrin {

BridgeAuth::BridgeAuth(std::string token, uint16_t port) : token_(std::move(token)), port_(port) {}

// The checks run in a fixed order: host, then origin, then the token URL, then the cookie. A
// failure at any step refuses at once.
AuthVerdict BridgeAuth::check(const RequestFacts& r) const {
  if (!hostAllowed(r.host)) return AuthVerdict::refuse;

  const bool safeMethod = r.method == "GET" || r.method == "HEAD";
  if (r.websocketUpgrade) {
    if (!r.hasOrigin || !originAllowed(r.origin)) return AuthVerdict::refuse;
  } else if (!safeMethod && r.hasOrigin && !originAllowed(r.origin)) {
    return AuthVerdict::refuse;
  }

  const RequestTarget target = splitTarget(r.target);
  // Only a plain GET of "/" is treated as a token URL. If the token is present but wrong, the
  // request is refused even when a good cookie is present. A POST to the same URL falls through to
  // the cookie check.
  if (!r.websocketUpgrade && r.method == "GET" && target.path == "/") {
    if (auto token = queryParam(target.query, "token")) {
      return tokenMatches(*token) ? AuthVerdict::setCookie : AuthVerdict::refuse;
    }
  }
  return cookieValid(r.cookie) ? AuthVerdict::allow : AuthVerdict::refuse;
}

bool BridgeAuth::hostAllowed(std::string_view host) const {
  const std::string port = std::to_string(port_);
  return host == "127.0.0.1:" + port || host == "localhost:" + port;
}

bool BridgeAuth::originAllowed(std::string_view origin) const {
  const std::string port = std::to_string(port_);
  return origin == "http://127.0.0.1:" + port || origin == "http://localhost:" + port;
}

// Splits the header on ';', trims spaces, and keeps going after a match, so one good pair anywhere
// in the header is enough. The name must equal kCookieName exactly, so "xtavrin_session" does not
// count.
bool BridgeAuth::cookieValid(std::string_view header) const {
  // "a=1; tavrin_session=...; b=2"
  bool valid = false;
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    while (!pair.empty() && pair.back() == ' ') pair.remove_suffix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == kCookieName) {
      valid = valid || tokenMatches(pair.substr(eq + 1));
    }
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return valid;
}

bool BridgeAuth::tokenMatches(std::string_view candidate) const {
  // The length is no secret (always 64 hex digits); the contents are compared in constant time.
  if (token_.empty() || candidate.size() != token_.size()) return false;
  return CRYPTO_memcmp(candidate.data(), token_.data(), token_.size()) == 0;
}

std::string BridgeAuth::sessionCookie() const {
  // The cookie has no Max-Age or Expires, so it lasts only for the browser session.
  return std::string(kCookieName) + "=" + token_ + "; HttpOnly; SameSite=Strict; Path=/";
}

std::string BridgeAuth::contentSecurityPolicy() const {
  const std::string port = std::to_string(port_);
  // WebSocket connections are allowed only to this port on both host names. The page may load
  // images and media from https sources, but scripts only from itself.
  return "default-src 'self'; script-src 'self'; connect-src 'self' ws://127.0.0.1:" + port +
         " ws://localhost:" + port +
         "; img-src 'self' data: blob: https:; media-src 'self' data: blob: https:; "
         "style-src 'self' 'unsafe-inline'; font-src 'self' data:; object-src 'none'; "
         "base-uri 'none'; frame-ancestors 'none'";
}

}  // namespace tavrin

/*
 * Splits a request target at its first '?' and percent-decodes text, refusing bad escapes, NUL
 * bytes and invalid UTF-8. queryParam walks the '&'-separated members and decodes the first whose
 * key matches, with '+' read as a space. RequestTarget holds views into the caller's buffer.
 */
#include "server/url_codec.h"

#include <cstdint>

#include "core/base/utf8.h"

namespace tavrin {

RequestTarget splitTarget(std::string_view target) {
  const auto q = target.find('?');
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Two characters must follow '%': in "a%4" (size 3) i is 1 and 1 + 2 >= 3, so it fails.
      if (i + 2 >= text.size()) return std::nullopt;
      const int hi = hexValue(text[i + 1]);
      const int lo = hexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  // The check runs on the decoded bytes, so an escaped "%00" or an escaped broken UTF-8 sequence
  // is caught.
  if (out.find('\0') != std::string::npos || !isValidUtf8(out)) return std::nullopt;
  return out;
}

std::optional<std::string> queryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view member = query.substr(0, amp);
    const auto eq = member.find('=');
    const std::string_view key = member.substr(0, eq);
    if (key == name) {
      // A member with no '=' yields an empty value, not nullopt. Only the first match counts, even
      // when its value is malformed.
      return percentDecode(eq == std::string_view::npos ? std::string_view{} : member.substr(eq + 1),
                           true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tavrin

/*
 * Implements the URL codec. splitTarget cuts a target at its first '?'. A single decode routine
 * serves both the strict and the lenient decoder. encode escapes each byte outside a caller-given
 * keep set. queryParam walks '&'-separated members and decodes the value of the first one whose
 * key matches. The strict path adds NUL and UTF-8 checks after decoding.
 */
#include "core/base/url_codec.h"

#include <cstdint>

#include "core/base/utf8.h"

namespace tavrin {

RequestTarget splitTarget(std::string_view target) {
  const auto q = target.find('?');
  // Only the first '?' splits, so for "/a?b?c" the query is "b?c". Both views point into target.
  if (q == std::string_view::npos) return {target, {}};
  return {target.substr(0, q), target.substr(q + 1)};
}

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <class Keep>
std::string encode(std::string_view text, Keep keep, bool spaceAsPlus) {
  std::string out;
  // Three output bytes per input byte is the most an escape can take.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && spaceAsPlus) {
      out += '+';
    } else {
      out += '%';
      // Upper-case hex digits, high nibble first: 0x20 without spaceAsPlus becomes "%20".
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 15];
    }
  }
  return out;
}

// Decodes escapes; a malformed one is refused (strict) or kept as it is (lenient).
std::optional<std::string> decode(std::string_view text, bool plusIsSpace, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text. "%4" at the end gives -1 here, just as a non-hex
      // digit does.
      const int hi = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        // For "%2F": 2 * 16 + 15 = 47, the byte '/'. i then skips the two digits.
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
      if (strict) return std::nullopt;
      // Only the '%' is copied and the following bytes go through the loop again, so "%zz%41"
      // becomes "%zzA".
      out += c;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
  auto out = decode(text, plusIsSpace, true);
  // The checks run on the decoded bytes, so an escaped NUL ("a%00b") or escaped bad UTF-8
  // ("%C3%28") is refused.
  if (!out || out->find('\0') != std::string::npos || !isValidUtf8(*out)) return std::nullopt;
  return out;
}

std::string percentDecodeLenient(std::string_view text, bool plusIsSpace) {
  // With strict false, decode never returns nullopt.
  return *decode(text, plusIsSpace, false);
}

std::string percentEncodeComponent(std::string_view text) {
  return encode(
      text,
      [](unsigned char c) {
        return isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
               c == '\'' || c == '(' || c == ')';
      },
      false);
}

std::string formEncodeComponent(std::string_view text) {
  return encode(
      text, [](unsigned char c) { return isAsciiAlnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; }, true);
}

std::optional<std::string> queryParam(std::string_view query, std::string_view name) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view member = query.substr(0, amp);
    const auto eq = member.find('=');
    const std::string_view key = member.substr(0, eq);
    // Keys are compared still encoded and whole, so "names" never matches "name".
    if (key == name) {
      // A member without '=' gives an empty value. The first matching member decides, so a
      // malformed value there yields nullopt without looking at later members.
      return percentDecode(eq == std::string_view::npos ? std::string_view{} : member.substr(eq + 1),
                           true);
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

}  // namespace tavrin

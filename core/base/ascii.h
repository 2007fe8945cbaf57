#pragma once
// ASCII-only text helpers for protocol text (header names, tokens, MIME types, keywords): bytes
// outside ASCII pass through unchanged, so UTF-8 text is never damaged.
#include <string>
#include <string_view>

namespace tavrin {

inline char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
inline char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

inline bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// Without leading and trailing ASCII white space (space, tab, line breaks, form feed, vertical tab).
std::string_view asciiTrim(std::string_view text);

// Equal ignoring ASCII letter case.
bool asciiEqualsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace tavrin

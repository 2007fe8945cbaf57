#pragma once
// Request targets: path and query, percent-decoding. Decoded text must be valid UTF-8 without
// NUL bytes; anything else is refused rather than guessed at.
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

struct RequestTarget {
  std::string_view path;   // still encoded
  std::string_view query;  // after '?', without it
};

RequestTarget splitTarget(std::string_view target);

// nullopt for a malformed escape, invalid UTF-8 or a NUL byte. With `plusIsSpace` (query
// values) '+' stands for a space.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// The decoded value of the first `name=` member of a query; nullopt when absent or malformed.
std::optional<std::string> queryParam(std::string_view query, std::string_view name);

}  // namespace tavrin

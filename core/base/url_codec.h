#pragma once
// Percent-encoding and the parts of a URL the program reads itself. The strict decoder refuses
// what it cannot decode exactly; the lenient one keeps such text as it is, for addresses that
// records already hold.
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
// Keeps a "%" not followed by two hexadecimal digits as it is; any bytes may come out.
std::string percentDecodeLenient(std::string_view text, bool plusIsSpace = false);

// Everything but A-Z a-z 0-9 - _ . ! ~ * ' ( ) encoded, as a browser's encodeURIComponent does.
std::string percentEncodeComponent(std::string_view text);
// A form field's name or value as application/x-www-form-urlencoded writes it: A-Z a-z 0-9
// * - . _ stay, a space becomes '+', everything else is encoded.
std::string formEncodeComponent(std::string_view text);

// The decoded value of the first `name=` member of a query; nullopt when absent or malformed.
std::optional<std::string> queryParam(std::string_view query, std::string_view name);

}  // namespace tavrin

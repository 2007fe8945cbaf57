#pragma once
// Turning response bytes into text: the charset named by the content type, else UTF-8; bytes
// that cannot be decoded become U+FFFD, so the result is always valid UTF-8.
#include <string>
#include <string_view>

namespace tavrin {

// The charset parameter of a Content-Type value, lower-cased and unquoted; empty when absent.
std::string charsetOf(std::string_view contentType);

// Valid UTF-8: each invalid sequence (its longest valid-looking start) becomes one U+FFFD.
std::string toValidUtf8(std::string_view bytes);

// Decodes bytes in the given charset to UTF-8. An unknown or empty charset is read as UTF-8.
// A byte-order mark (UTF-8, UTF-16LE, UTF-16BE) decides the encoding over the label.
std::string decodeCharset(std::string_view bytes, std::string_view charset);

// decodeCharset() with the charset of a Content-Type value.
inline std::string decodeText(std::string_view bytes, std::string_view contentType) {
  return decodeCharset(bytes, charsetOf(contentType));
}

}  // namespace tavrin

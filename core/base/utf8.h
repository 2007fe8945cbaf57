#pragma once
// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// Bytes of the well-formed sequence that starts at text[i] (1 for ASCII); 0 when it is not one.
size_t utf8SequenceLength(std::string_view text, size_t i);
// Offset of the first byte that does not start a well-formed sequence; npos when there is none.
size_t firstInvalidUtf8(std::string_view text);
inline bool isValidUtf8(std::string_view text) { return firstInvalidUtf8(text) == std::string_view::npos; }
// Appends the code point's UTF-8 form.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace tavrin

#pragma once
// Well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

// The sequence that starts at text[i]. When it is well-formed, `length` is its bytes (1 for
// ASCII); when not, `length` is the bytes that one U+FFFD stands for: the longest start of a
// sequence found there, at least 1.
struct Utf8Sequence {
  size_t length;
  bool valid;
};
Utf8Sequence utf8SequenceAt(std::string_view text, size_t i);
// Bytes of the well-formed sequence that starts at text[i] (1 for ASCII); 0 when it is not one.
inline size_t utf8SequenceLength(std::string_view text, size_t i) {
  const Utf8Sequence seq = utf8SequenceAt(text, i);
  return seq.valid ? seq.length : 0;
}
// Offset of the first byte that does not start a well-formed sequence; npos when there is none.
size_t firstInvalidUtf8(std::string_view text);
inline bool isValidUtf8(std::string_view text) { return firstInvalidUtf8(text) == std::string_view::npos; }
// Appends the code point's UTF-8 form.
void appendUtf8(std::string& out, char32_t cp);

}  // namespace tavrin

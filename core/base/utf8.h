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

// The code point that starts at text[i] and its bytes; an ill-formed sequence reads as U+FFFD
// over the bytes one replacement stands for.
struct Utf8CodePoint {
  char32_t value;
  size_t length;
};
Utf8CodePoint utf8CodePointAt(std::string_view text, size_t i);

// Characters (code points) of the text, as a user counts them; an ill-formed sequence counts as one.
size_t utf8Length(std::string_view text);
// The first / last `count` characters, never cutting one in two.
std::string_view utf8Head(std::string_view text, size_t count);
std::string_view utf8Tail(std::string_view text, size_t count);
// Bytes of the longest prefix that does not end inside a sequence still waiting for its last
// bytes: text arriving in pieces is cut there.
size_t utf8CompletePrefix(std::string_view text);
// Without leading and trailing white space of any script, as a browser's trim() removes it:
// ASCII white space, no-break and typographic spaces, line and paragraph separators, the
// ideographic space and the byte order mark.
std::string_view utf8Trim(std::string_view text);
// Length in UTF-16 code units, as a browser counts a string's length.
size_t utf16Length(std::string_view text);

}  // namespace tavrin

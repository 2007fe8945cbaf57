/*
 * utf8SequenceAt is the single validator for UTF-8. It classifies the lead byte and narrows the
 * allowed range of the second byte against overlong, surrogate and out-of-range forms. It then
 * reports how many bytes matched. Validation, code-point reading, counting, cutting, trimming and
 * UTF-16 length all step through text by that length, so an ill-formed run is consumed as one unit
 * of at least one byte.
 */
#include "core/base/utf8.h"

#include <algorithm>

namespace tavrin {

Utf8Sequence utf8SequenceAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  if (b < 0x80) return {1, true};
  size_t len;
  unsigned char lo = 0x80, hi = 0xBF;
  // Leads C0 and C1 are left out because every two-byte form under them is overlong; they fall to
  // the invalid branch.
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3;
    if (b == 0xE0) lo = 0xA0;  // overlong
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4;
    if (b == 0xF0) lo = 0x90;  // overlong
    if (b == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return {1, false};
  }
  size_t k = 1;
  // Only the first continuation byte gets the narrowed range; the bounds reset after it. For
  // "\xE6\x9E" at the end, k reaches 2 of 3, which gives {2, false}: one replacement covering both
  // bytes.
  while (k < len && i + k < text.size() && byte(i + k) >= lo && byte(i + k) <= hi) {
    lo = 0x80;
    hi = 0xBF;
    ++k;
  }
  return {k, k == len};
}

size_t firstInvalidUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // A length of 0 marks the bad sequence, and its first byte is the answer. For example,
    // "ab\xC0\xAF" gives 2.
    const size_t len = utf8SequenceLength(text, i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For U+00E9: 0xC0 | 3 gives C3, then 0x80 | 0x29 gives A9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

Utf8CodePoint utf8CodePointAt(std::string_view text, size_t i) {
  const Utf8Sequence seq = utf8SequenceAt(text, i);
  if (!seq.valid) return {0xFFFD, seq.length};
  const auto lead = static_cast<unsigned char>(text[i]);
  if (seq.length == 1) return {lead, 1};
  // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For E6 9E 97: 6, then (6 <<
  // 6) | 0x1E = 0x19E, then (0x19E << 6) | 0x17 = 0x6797.
  char32_t cp = lead & (0x7F >> seq.length);
  for (size_t k = 1; k < seq.length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  return {cp, seq.length};
}

size_t utf8Length(std::string_view text) {
  size_t n = 0;
  // A sequence length is never below 1, so the loop always advances.
  for (size_t i = 0; i < text.size(); i += utf8SequenceAt(text, i).length) ++n;
  return n;
}

std::string_view utf8Head(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t n = 0; n < count && i < text.size(); ++n) i += utf8SequenceAt(text, i).length;
  return text.substr(0, i);
}

std::string_view utf8Tail(std::string_view text, size_t count) {
  const size_t total = utf8Length(text);
  if (total <= count) return text;
  // Skips the first total - count characters. With 6 characters and a tail of 2, a head of 4 is
  // skipped.
  return text.substr(utf8Head(text, total - count).size());
}

size_t utf8CompletePrefix(std::string_view text) {
  // Only the last three bytes can belong to an unfinished sequence.
  const size_t from = text.size() > 3 ? text.size() - 3 : 0;
  // For "a\xE6\x9E", at i = 1 the run of 2 invalid bytes ends at the text's end with lead E6, so 1
  // is returned. "a\xFF" ends in a byte that is no lead, so it returns 2.
  for (size_t i = from; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a sequence
    const Utf8Sequence seq = utf8SequenceAt(text, i);
    // A sequence cut off by the end of the text, every byte so far well-formed: wait for more.
    const auto lead = static_cast<unsigned char>(text[i]);
    if (!seq.valid && i + seq.length == text.size() && lead >= 0xC2 && lead <= 0xF4) return i;
  }
  return text.size();
}

namespace {

bool isTrimSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

}  // namespace

std::string_view utf8Trim(std::string_view text) {
  // begin starts past the end and end starts at 0, so text with no non-space code point leaves
  // begin >= end and yields an empty view.
  size_t begin = text.size(), end = 0;
  for (size_t i = 0; i < text.size();) {
    const Utf8CodePoint cp = utf8CodePointAt(text, i);
    // An ill-formed sequence reads as U+FFFD, which is not a space, so it is kept.
    if (!isTrimSpace(cp.value)) {
      begin = std::min(begin, i);
      end = i + cp.length;
    }
    i += cp.length;
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view();
}

size_t utf16Length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    const Utf8CodePoint cp = utf8CodePointAt(text, i);
    // Code points above U+FFFF take a surrogate pair; a replacement counts as one unit.
    n += cp.value >= 0x10000 ? 2 : 1;
    i += cp.length;
  }
  return n;
}

}  // namespace tavrin

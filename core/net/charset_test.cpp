/*
 * Checks how charsetOf reads Content-Type parameters and how toValidUtf8 replaces invalid UTF-8,
 * through tables of inputs and expected outputs.
 */
#include "core/net/charset.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// Cases cover a quoted value, another parameter before charset, and spaces and mixed case around
// the name.
TEST(Charset, CharsetParameterOfContentType) {
  const std::pair<const char*, const char*> cases[] = {
      {"text/html; charset=GBK", "gbk"},
      {"text/html;charset=\"utf-8\"", "utf-8"},
      {"application/json; foo=bar; Charset = ISO-8859-1 ", "iso-8859-1"},
      {"application/json", ""},
      {"", ""},
  };
  for (const auto& [contentType, charset] : cases)
    EXPECT_EQ(charsetOf(contentType), charset) << contentType;
}

// Each maximal invalid sequence becomes one U+FFFD; valid text passes unchanged.
TEST(Charset, InvalidUtf8IsReplaced) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain ascii", "plain ascii"},
      {"\xE4\xBD\xA0\xE5\xA5\xBD", "你好"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE4\xBD", "\uFFFD"},                  // cut inside a character
      {"\xE4\xBD" "x", "\uFFFD" "x"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  // The embedded NUL byte is below 0x80, so it is copied with the ASCII run and not replaced.
  for (const auto& [input, expected] : cases) EXPECT_EQ(toValidUtf8(input), expected);
}

}  // namespace
}  // namespace tavrin

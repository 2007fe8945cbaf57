#include "core/base/utf8.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(Utf8, FindsTheFirstByteThatIsNotWellFormed) {
  struct Case {
    std::string text;
    size_t bad;
  } cases[] = {
      {"a标题😀", std::string_view::npos},
      {"ab\xC0\xAF", 2},           // overlong "/"
      {"\xE0\x80\xAF", 0},         // overlong, three bytes
      {"x\xED\xA0\x80", 1},        // a surrogate
      {"\xF4\x90\x80\x80", 0},     // past U+10FFFF
      {"标\xE9\xA2", 3},           // cut off
      {"\x80", 0},                 // a stray continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstInvalidUtf8(c.text), c.bad) << c.text;
    EXPECT_EQ(isValidUtf8(c.text), c.bad == std::string_view::npos) << c.text;
  }
}

TEST(Utf8, EncodesEveryLength) {
  std::string out;
  for (char32_t cp : {U'a', U'é', U'标', U'😀'}) appendUtf8(out, cp);
  EXPECT_EQ(out, "aé标😀");
}

TEST(Utf8, CountsAndCutsCharactersNotBytes) {
  const std::string text = "林夏：hi😀";  // 3 + 3 + 3 + 2 + 4 bytes
  EXPECT_EQ(utf8Length(text), 6u);
  EXPECT_EQ(utf16Length(text), 7u);  // the emoji is a surrogate pair
  EXPECT_EQ(utf8Head(text, 2), "林夏");
  EXPECT_EQ(utf8Head(text, 99), text);
  EXPECT_EQ(utf8Tail(text, 2), "i😀");
  EXPECT_EQ(utf8Tail(text, 99), text);
  EXPECT_EQ(utf8CodePointAt(text, 0).value, U'林');
  EXPECT_EQ(utf8CodePointAt(text, 0).length, 3u);
  // An ill-formed byte is one replacement character.
  EXPECT_EQ(utf8Length("a\xFF" "b"), 3u);
  EXPECT_EQ(utf8CodePointAt("\xFF", 0).value, 0xFFFDu);
}

TEST(Utf8, CompletePrefixWaitsOnlyForAnUnfinishedCharacter) {
  const std::pair<std::string, size_t> cases[] = {
      {"", 0},
      {"abc", 3},
      {"a\xE6\x9E", 1},          // 林 missing its last byte
      {"a\xE6", 1},               // only its first
      {"a\xF0\x9F\x98", 1},      // 😀 missing one byte
      {"a\xE6\x9E\x97", 4},      // whole
      {"a\xFF", 2},               // never a character: nothing to wait for
      {"a\x80", 2},               // a stray continuation byte
      {"\xE6\x9E\x97\xE6", 3},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utf8CompletePrefix(text), expected) << testing::PrintToString(text);
}

TEST(Utf8, TrimTakesTheWhiteSpaceOfEveryScript) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {" \t\r\n", ""},
      {"\u3000\u3000", ""},           // ideographic spaces only: blank
      {"\u00A0第一幕\uFEFF", "第一幕"},  // no-break space and byte order mark
      {"\u2003a b\u2028", "a b"},      // inner spaces stay
      {"林", "林"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(utf8Trim(text), expected) << testing::PrintToString(text);
}

}  // namespace
}  // namespace tavrin

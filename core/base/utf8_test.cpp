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

}  // namespace
}  // namespace tavrin

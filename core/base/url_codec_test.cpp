/*
 * Checks the strict decoder's refusals and the lenient decoder's keep-as-is results. It also
 * checks the character sets of both encoders together with decode round trips, and queryParam and
 * splitTarget on short inputs.
 */
#include "core/base/url_codec.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(UrlCodec, PercentDecoding) {
  struct Case {
    std::string in;
    std::optional<std::string> out;
  } cases[] = {
      {"%2Fhome%2Fu%2Fa.png", "/home/u/a.png"},
      {"/plain/path", "/plain/path"},
      {"%E5%88%86%E9%95%9C.png", "分镜.png"},
      {"a+b", "a+b"},
      {"%zz", std::nullopt},
      {"%4", std::nullopt},
      {"%", std::nullopt},
      {"a%00b", std::nullopt},       // NUL
      {"%C3%28", std::nullopt},      // broken UTF-8
      {"%C0%AF", std::nullopt},      // overlong "/"
      {"%ED%A0%80", std::nullopt},   // surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(percentDecode(c.in), c.out) << c.in;
}

TEST(UrlCodec, LenientDecodingKeepsWhatItCannotDecode) {
  const std::pair<std::string, std::string> cases[] = {
      {"%2Fhome%2Fa%20b.png", "/home/a b.png"},
      {"100%", "100%"},
      {"%zz%41", "%zzA"},
      {"a%4", "a%4"},
      {"%C3%28", "\xC3("},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percentDecodeLenient(in), out) << in;
  EXPECT_EQ(percentDecodeLenient("a+b", true), "a b");
}

TEST(UrlCodec, EncodingAComponentAndAFormField) {
  struct Case {
    std::string in, component, form;
  } cases[] = {
      {"/home/u/分镜 1.png", "%2Fhome%2Fu%2F%E5%88%86%E9%95%9C%201.png", "%2Fhome%2Fu%2F%E5%88%86%E9%95%9C+1.png"},
      {"a-b_c.d!e~f*g'h(i)", "a-b_c.d!e~f*g'h(i)", "a-b_c.d%21e%7Ef*g%27h%28i%29"},
      {"k=v&x", "k%3Dv%26x", "k%3Dv%26x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percentEncodeComponent(c.in), c.component) << c.in;
    EXPECT_EQ(formEncodeComponent(c.in), c.form) << c.in;
    EXPECT_EQ(percentDecode(c.component), c.in);
    // Form text decodes back only with plusIsSpace, because its spaces became '+'.
    EXPECT_EQ(percentDecode(c.form, true), c.in);
  }
}

TEST(UrlCodec, QueryParameters) {
  EXPECT_EQ(queryParam("token=abc&x=1", "token"), "abc");
  EXPECT_EQ(queryParam("x=1&name=a%20b.png", "name"), "a b.png");
  EXPECT_EQ(queryParam("name=a+b.png", "name"), "a b.png");
  // A present but empty value gives "", which is distinct from the nullopt of an absent name.
  EXPECT_EQ(queryParam("name=", "name"), "");
  EXPECT_EQ(queryParam("names=x", "name"), std::nullopt);
  EXPECT_EQ(queryParam("", "name"), std::nullopt);
  EXPECT_EQ(splitTarget("/media/a?v=2").path, "/media/a");
  EXPECT_EQ(splitTarget("/media/a?v=2").query, "v=2");
}

}  // namespace
}  // namespace tavrin

/*
 * Checks the sensitive-name rule on header and parameter names, including words that contain "key"
 * yet are excluded, and checks masking on header values, a mixed query, user information before a
 * port, an empty sensitive value and a URL with no query.
 */
#include "core/net/log_mask.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(LogMask, SensitiveNames) {
  const std::pair<const char*, bool> cases[] = {
      {"Authorization", true}, {"Cookie", true},        {"Set-Cookie", true},
      {"x-api-key", true},     {"api_key", true},       {"X-Auth-Token", true},
      {"client_secret", true}, {"Password", true},      {"Content-Type", false},
      {"keyword", false},      {"keyframe_count", false}, {"hotkey", false},
      {"Accept", false},
  };
  for (const auto& [name, sensitive] : cases) EXPECT_EQ(isSensitiveName(name), sensitive) << name;
}

TEST(LogMask, HeaderValuesAndUrls) {
  EXPECT_EQ(maskHeaderValue("Authorization", "Bearer sk-123"), "***");
  EXPECT_EQ(maskHeaderValue("Content-Type", "application/json"), "application/json");
  // An empty value stays empty even under a sensitive name.
  EXPECT_EQ(maskHeaderValue("x-api-key", ""), "");

  const std::pair<const char*, const char*> urls[] = {
      {"https://h/p?api_key=abc&q=cats&token=t#frag", "https://h/p?api_key=***&q=cats&token=***#frag"},
      {"https://user:pw@h:8080/p", "https://h:8080/p"},
      {"http://h/p?keyword=x&empty_token=", "http://h/p?keyword=x&empty_token="},
      {"http://h/plain", "http://h/plain"},
  };
  for (const auto& [url, masked] : urls) EXPECT_EQ(maskUrl(url), masked) << url;
}

}  // namespace
}  // namespace tavrin

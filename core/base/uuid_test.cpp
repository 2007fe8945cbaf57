/*
 * Checks the form and uniqueness of newUuid, the lengths from randomBytes, and toHex in both
 * cases.
 */
#include "core/base/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace tavrin {
namespace {

TEST(Uuid, IsLowerCaseVersion4) {
  // The third group must start with the version digit 4 and the fourth with a variant digit from 8
  // to b.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  for (int i = 0; i < 200; ++i) {
    const std::string id = newUuid();
    EXPECT_TRUE(std::regex_match(id, form)) << id;
  }
}

TEST(Uuid, IsUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) seen.insert(newUuid());
  EXPECT_EQ(seen.size(), 10000u);
}

TEST(Uuid, RandomBytesHaveTheAskedLength) {
  // n = 0 skips the fill loop and returns an empty string.
  for (size_t n : {0u, 1u, 16u, 32u, 1000u}) EXPECT_EQ(randomBytes(n).size(), n);
  EXPECT_NE(randomBytes(32), randomBytes(32));
}

TEST(Uuid, ToHex) {
  const std::string bytes("\x00\x01\x7f\x80\xab\xff", 6);
  EXPECT_EQ(toHex(bytes), "00017f80abff");
  EXPECT_EQ(toHex(bytes, true), "00017F80ABFF");
  EXPECT_EQ(toHex(""), "");
}

}  // namespace
}  // namespace tavrin

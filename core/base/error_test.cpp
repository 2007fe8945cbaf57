/*
 * Checks that only the four exact cancellation texts match, and that a CancelledError is caught as
 * an Error with its message intact.
 */
#include "core/base/error.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(Error, CancellationMessagesAreTheExactTexts) {
  // Near misses must fail: a different case, a leading or trailing space, an added suffix, the
  // UI's own cancelled text and the empty string.
  const std::pair<std::string, bool> cases[] = {
      {"Cancelled", true},   {"Cancelled by user", true},   {"用户取消了操作", true},
      {"轮询已取消", true},  {"cancelled", false},          {"Cancelled ", false},
      {" Cancelled", false}, {"Cancelled: timeout", false}, {"已取消", false},
      {"", false},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(isCancellationMessage(message), expected) << message;
  }
}

TEST(Error, CancelledErrorIsAnErrorWithItsMessage) {
  try {
    throw CancelledError("轮询已取消");
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "轮询已取消");
    EXPECT_TRUE(isCancellationMessage(e.what()));
  }
  EXPECT_STREQ(CancelledError().what(), "Cancelled");
}

}  // namespace
}  // namespace tavrin

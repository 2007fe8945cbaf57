/*
 * Tests CancelSource and its tokens: a default token that never fires, one cancel reaching every
 * token, messages carried by CancelledError, waitFor waking early, and onCancel callbacks that
 * live only as long as their handle.
 */
#include "core/base/cancel_token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/base/error.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

TEST(CancelToken, DefaultTokenIsNeverCancelled) {
  CancelToken token;
  EXPECT_FALSE(token.cancelled());
  EXPECT_NO_THROW(token.throwIfCancelled());
  EXPECT_TRUE(token.waitFor(1ms));
  // A default token holds no state, so its stop_token has no source and can never be stopped.
  EXPECT_FALSE(token.stopToken().stop_possible());
  bool called = false;
  // Registered on a token with no source, so the callback can never be called.
  auto cb = token.onCancel([&] { called = true; });
  EXPECT_FALSE(called);
}

TEST(CancelToken, CancelReachesEveryToken) {
  CancelSource source;
  CancelToken a = source.token();
  CancelToken b = source.token();
  EXPECT_FALSE(a.cancelled());
  EXPECT_TRUE(source.cancel());
  EXPECT_FALSE(source.cancel());  // only the first call cancels
  EXPECT_TRUE(source.cancelled());
  EXPECT_TRUE(a.cancelled());
  EXPECT_TRUE(b.cancelled());
  EXPECT_TRUE(b.stopToken().stop_requested());
  // Already cancelled, so even an hour-long wait returns false at once.
  EXPECT_FALSE(a.waitFor(1h));
}

TEST(CancelToken, ThrowIfCancelledCarriesTheMessage) {
  CancelSource source;
  source.cancel();
  for (const char* message : {"Cancelled", "Cancelled by user", "用户取消了操作", "轮询已取消"}) {
    try {
      source.token().throwIfCancelled(message);
      ADD_FAILURE() << "did not throw";
    } catch (const CancelledError& e) {
      EXPECT_STREQ(e.what(), message);
      EXPECT_TRUE(isCancellationMessage(e.what()));
    }
  }
}

// A wait of an hour ends because of the cancel; the test would hang otherwise.
TEST(CancelToken, WaitForWakesOnCancel) {
  CancelSource source;
  std::atomic<bool> started{false};
  bool result = true;
  std::thread waiter([&, token = source.token()] {
    started = true;
    result = token.waitFor(1h);
  });
  while (!started) std::this_thread::yield();
  source.cancel();
  waiter.join();
  EXPECT_FALSE(result);
}

TEST(CancelToken, OnCancelCallsBackWhileRegistered) {
  CancelSource source;
  int kept = 0;
  int dropped = 0;
  auto keep = source.token().onCancel([&] { ++kept; });
  // Resetting the handle unregisters the callback before the cancel, so it never runs.
  source.token().onCancel([&] { ++dropped; }).reset();
  source.cancel();
  // A second cancel does not run the kept callback again.
  source.cancel();
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(dropped, 0);

  // Registered after the cancel: called at once.
  int late = 0;
  auto lateCb = source.token().onCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

}  // namespace
}  // namespace tavrin

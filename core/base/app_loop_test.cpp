#include "core/base/app_loop.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/base/error.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

TEST(AppLoop, PostedTasksRunInOrderOnTheLoopThread) {
  AppLoop loop;
  loop.start();
  EXPECT_FALSE(loop.inLoop());
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    loop.post([&, i] {
      EXPECT_TRUE(loop.inLoop());
      order.push_back(i);
    });
  }
  // stop() runs what was queued before it.
  loop.stop();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(AppLoop, TimersFireInExpiryOrder) {
  AppLoop loop;
  loop.start();
  std::vector<std::string> fired;
  std::atomic<bool> done{false};
  // Scheduled in the reverse order, far enough apart that scheduling itself cannot reorder them.
  loop.postAfter(200ms, [&] {
    fired.push_back("c");
    done = true;
  });
  loop.postAfter(100ms, [&] { fired.push_back("b"); });
  loop.postAfter(0ms, [&] { fired.push_back("a"); });
  ASSERT_TRUE(waitUntil([&] { return done.load(); }));
  loop.stop();
  EXPECT_EQ(fired, (std::vector<std::string>{"a", "b", "c"}));
}

// A cancelled timer never runs, whichever thread cancels it. The later timer proves the loop
// got past the cancelled one's expiry.
TEST(AppLoop, CancelledTimersDoNotRun) {
  for (bool fromLoop : {false, true}) {
    AppLoop loop;
    loop.start();
    std::atomic<bool> cancelledRan{false};
    std::atomic<bool> laterRan{false};
    auto id = loop.postAfter(20ms, [&] { cancelledRan = true; });
    if (fromLoop) {
      loop.invoke([&] { loop.cancel(id); });
    } else {
      loop.cancel(id);
    }
    loop.cancel(id);  // twice is harmless
    loop.postAfter(40ms, [&] { laterRan = true; });
    ASSERT_TRUE(waitUntil([&] { return laterRan.load(); }));
    loop.stop();
    EXPECT_FALSE(cancelledRan) << "fromLoop=" << fromLoop;
  }
}

TEST(AppLoop, TimersCanRescheduleAndCancelFromTheLoop) {
  AppLoop loop;
  loop.start();
  std::atomic<int> ticks{0};
  Scheduler::TimerId pending = 0;
  std::function<void()> tick = [&] {
    if (++ticks < 5) pending = loop.postAfter(1ms, tick);
  };
  loop.post([&] { pending = loop.postAfter(1ms, tick); });
  ASSERT_TRUE(waitUntil([&] { return ticks.load() == 5; }));
  loop.invoke([&] { loop.cancel(pending); });
  loop.stop();
  EXPECT_EQ(ticks, 5);
}

TEST(AppLoop, InvokeFromAnotherThreadReturnsTheResult) {
  AppLoop loop;
  loop.start();
  std::vector<std::thread> callers;
  std::atomic<int> sum{0};
  int onLoopCounter = 0;  // touched only on the loop
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      for (int j = 0; j < 50; ++j)
        sum += loop.invoke([&] {
          ++onLoopCounter;
          return 1;
        });
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(sum, 200);
  EXPECT_EQ(loop.invoke([&] { return onLoopCounter; }), 200);

  // Inline when already on the loop (no deadlock).
  EXPECT_EQ(loop.invoke([&] { return loop.invoke([] { return 7; }); }), 7);
  loop.invoke([] {});
  EXPECT_THROW(loop.invoke([]() -> int { throw Error("无法保存"); }), Error);
  loop.stop();
}

TEST(AppLoop, ATaskThatThrowsDoesNotStopTheLoop) {
  AppLoop loop;
  loop.start();
  loop.post([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(loop.invoke([] { return 1; }), 1);
  loop.stop();
}

TEST(AppLoop, StopDropsPendingTimersAndCanRestart) {
  AppLoop loop;
  loop.start();
  std::atomic<bool> ran{false};
  loop.postAfter(std::chrono::hours(1), [&] { ran = true; });
  loop.stop();
  EXPECT_FALSE(ran);

  loop.start();
  EXPECT_EQ(loop.invoke([] { return 2; }), 2);
  // The destructor stops it.
}

// No assertion: the sanitizers fail it on a leak or a use after free.
TEST(AppLoop, SanitizerCheckNeverStartedLoopIsDestroyedCleanly) {
  AppLoop loop;
  loop.post([] {});
  loop.postAfter(1ms, [] {});
  auto id = loop.postAfter(1ms, [] {});
  loop.cancel(id);
}

}  // namespace
}  // namespace tavrin

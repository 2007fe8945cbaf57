/*
 * Drives ManualScheduler through its public calls and checks both the order in which tasks run and
 * the clock time each one sees. Recorder turns a name into a task that records the milliseconds
 * elapsed since the recorder was built, so expectations read as name and time pairs.
 */
#include "core/base/manual_scheduler.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

using namespace std::chrono_literals;

// Each run is recorded with the scheduler's time (ms since the test began).
struct Recorder {
  explicit Recorder(ManualScheduler& sched) : s(sched), start(sched.clock().steadyNow()) {}
  ManualScheduler& s;
  Clock::SteadyTime start;
  std::vector<std::pair<std::string, long>> runs;

  Scheduler::Task note(std::string name) {
    return [this, name] {
      runs.emplace_back(name,
                        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              s.clock().steadyNow() - start)
                                              .count()));
    };
  }
};

using Runs = std::vector<std::pair<std::string, long>>;

// a1 and a2 share a due time and run in the order they were scheduled. "late" at 31 ms lies past
// the 30 ms window, so it stays pending until the next 1 ms advance.
TEST(ManualScheduler, TimersRunInDueOrderAtTheirDueTimes) {
  ManualScheduler s;
  Recorder r(s);
  s.postAfter(30ms, r.note("c"));
  s.postAfter(10ms, r.note("a1"));
  s.postAfter(20ms, r.note("b"));
  s.postAfter(10ms, r.note("a2"));
  s.postAfter(31ms, r.note("late"));

  s.advance(30ms);
  EXPECT_EQ(r.runs, (Runs{{"a1", 10}, {"a2", 10}, {"b", 20}, {"c", 30}}));
  EXPECT_EQ(s.pendingTimers(), 1u);
  s.advance(1ms);
  EXPECT_EQ(r.runs.back(), (std::pair<std::string, long>{"late", 31}));
}

// Inside the 10 ms timer, the posted task runs before the 0 ms timer, and both see 10 ms. "inside"
// fires at 10+15=25 ms, within the 40 ms window. "outside" is due at 60 ms and fires only during
// the second advance, at 40+20.
TEST(ManualScheduler, TimerScheduledByATimerRunsWithinTheWindow) {
  ManualScheduler s;
  Recorder r(s);
  s.postAfter(10ms, [&] {
    r.note("first")();
    s.postAfter(15ms, r.note("inside"));
    s.postAfter(0ms, r.note("now"));
    s.post(r.note("posted"));
    s.postAfter(50ms, r.note("outside"));
  });
  s.advance(40ms);
  EXPECT_EQ(r.runs, (Runs{{"first", 10}, {"posted", 10}, {"now", 10}, {"inside", 25}}));
  EXPECT_EQ(s.pendingTimers(), 1u);
  s.advance(20ms);
  EXPECT_EQ(r.runs.back(), (std::pair<std::string, long>{"outside", 60}));
}

// The canceller fires at 5 ms, before keep and drop at 10 ms, so drop is already gone when its
// time comes.
TEST(ManualScheduler, CancelledTimersDoNotRun) {
  ManualScheduler s;
  Recorder r(s);
  auto keep = s.postAfter(10ms, r.note("keep"));
  auto drop = s.postAfter(10ms, r.note("drop"));
  // A timer may cancel another one due at the same moment.
  s.postAfter(5ms, [&] { s.cancel(drop); });
  s.cancel(12345);  // unknown ids are ignored
  s.advance(20ms);
  EXPECT_EQ(r.runs, (Runs{{"keep", 10}}));
  s.cancel(keep);  // already fired: nothing happens
  EXPECT_EQ(s.pendingTimers(), 0u);
}

// Both posted tasks run before the due timer even though p2 was posted after it. The 1 ms timer is
// not due at time zero.
TEST(ManualScheduler, RunPendingRunsPostedTasksAndDueTimersOnly) {
  ManualScheduler s;
  Recorder r(s);
  s.post(r.note("p1"));
  s.postAfter(0ms, r.note("due"));
  s.postAfter(1ms, r.note("future"));
  s.post(r.note("p2"));
  s.runPending();
  EXPECT_EQ(r.runs, (Runs{{"p1", 0}, {"p2", 0}, {"due", 0}}));
  EXPECT_EQ(s.pendingTimers(), 1u);
}

// Four threads post 100 tasks each. All 400 run on the test thread during runPending, because that
// thread built the scheduler and so owns it.
TEST(ManualScheduler, TasksPostedFromOtherThreadsRunOnTheCallingThread) {
  ManualScheduler s;
  std::vector<std::thread::id> ranOn;
  std::vector<std::thread> posters;
  for (int i = 0; i < 4; ++i) {
    posters.emplace_back([&] {
      EXPECT_FALSE(s.inLoop());
      for (int j = 0; j < 100; ++j) s.post([&] { ranOn.push_back(std::this_thread::get_id()); });
    });
  }
  for (auto& t : posters) t.join();
  s.runPending();
  ASSERT_EQ(ranOn.size(), 400u);
  for (auto id : ranOn) EXPECT_EQ(id, std::this_thread::get_id());
  EXPECT_TRUE(s.inLoop());
}

}  // namespace
}  // namespace tavrin

/*
 * Implements the test scheduler on a ManualClock. post queues tasks, postAfter files timers in a
 * multimap keyed by due time, and runPending or advance runs them on the calling thread. One mutex
 * guards the queue, the timers and the id counter, and every task runs with it released.
 */
#include "core/base/manual_scheduler.h"

#include <optional>

namespace tavrin {

void ManualScheduler::post(Task fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

Scheduler::TimerId ManualScheduler::postAfter(std::chrono::milliseconds delay, Task fn) {
  std::lock_guard lock(mutex_);
  TimerId id = nextId_++;
  // Timers due at the same time keep their scheduling order (multimap inserts at the end of
  // an equal range).
  timers_.emplace(clock_.steadyNow() + delay, Timer{id, std::move(fn)});
  return id;
}

// The map is keyed by time, so the id is found by a linear search. Unknown, already fired or
// already cancelled ids find nothing and are ignored.
void ManualScheduler::cancel(TimerId id) {
  std::lock_guard lock(mutex_);
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (it->second.id == id) {
      timers_.erase(it);
      return;
    }
  }
}

size_t ManualScheduler::pendingTimers() const {
  std::lock_guard lock(mutex_);
  return timers_.size();
}

// Each turn drains all posted tasks before taking a single due timer, then looks again. A task
// posted by a timer therefore runs before the next due timer.
void ManualScheduler::runPending() {
  for (;;) {
    std::vector<Task> batch;
    Task timer;
    {
      std::lock_guard lock(mutex_);
      if (!posted_.empty()) {
        batch.swap(posted_);
      } else if (!timers_.empty() && timers_.begin()->first <= clock_.steadyNow()) {
        timer = std::move(timers_.begin()->second.fn);
        timers_.erase(timers_.begin());
      } else {
        return;
      }
    }
    // Tasks run outside the lock: they may post, schedule or cancel.
    for (auto& task : batch) task();
    if (timer) timer();
  }
}

// Steps the clock to each due timer in turn instead of jumping to the target. A timer scheduled by
// another timer still fires at its own time if it falls within the window: a 10 ms timer that adds
// one 15 ms later sees it run at 25 ms during a 40 ms advance.
void ManualScheduler::advance(std::chrono::milliseconds d) {
  const Clock::SteadyTime target = clock_.steadyNow() + d;
  for (;;) {
    runPending();
    std::optional<Clock::SteadyTime> next;
    {
      std::lock_guard lock(mutex_);
      if (!timers_.empty() && timers_.begin()->first <= target) next = timers_.begin()->first;
    }
    const Clock::SteadyTime stepTo = next ? *next : target;
    const auto now = clock_.steadyNow();
    if (stepTo > now) {
      clock_.advance(std::chrono::duration_cast<std::chrono::milliseconds>(stepTo - now));
    }
    // No timer is due by the target and the clock now stands at it, so one last pass runs whatever
    // is still posted or due there.
    if (!next) {
      runPending();
      return;
    }
  }
}

}  // namespace tavrin

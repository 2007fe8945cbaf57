#pragma once
// A scheduler for tests: time moves only through advance(), tasks run on the caller's thread.
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/scheduler.h"

namespace tavrin {

class ManualScheduler : public Scheduler {
 public:
  ManualScheduler() : owner_(std::this_thread::get_id()) {}

  void post(Task fn) override;
  TimerId postAfter(std::chrono::milliseconds delay, Task fn) override;
  void cancel(TimerId id) override;
  bool inLoop() const override { return std::this_thread::get_id() == owner_; }
  ManualClock& clock() override { return clock_; }

  // Runs everything posted and every timer that is due now.
  void runPending();
  // Moves time forward step by step, running timers at their due times.
  void advance(std::chrono::milliseconds d);
  size_t pendingTimers() const;

 private:
  struct Timer {
    TimerId id;
    Task fn;
  };
  mutable std::mutex mutex_;
  std::thread::id owner_;
  ManualClock clock_;
  std::vector<Task> posted_;
  std::multimap<Clock::SteadyTime, Timer> timers_;
  TimerId nextId_ = 1;
};

}  // namespace tavrin

#pragma once
// Where store state lives and timers fire: the app loop in the program, a hand-driven
// scheduler in tests. Everything posted runs on one thread, in order.
#include <chrono>
#include <cstdint>
#include <functional>

#include "core/base/clock.h"

namespace tavrin {

class Scheduler {
 public:
  using Task = std::function<void()>;
  using TimerId = uint64_t;

  virtual ~Scheduler() = default;
  // Runs fn on the loop thread, after what was posted before it.
  virtual void post(Task fn) = 0;
  // Runs fn on the loop thread once the delay has passed, unless cancelled first.
  virtual TimerId postAfter(std::chrono::milliseconds delay, Task fn) = 0;
  // Cancelling a timer that already fired or was cancelled does nothing.
  virtual void cancel(TimerId id) = 0;
  // True when called on the loop thread.
  virtual bool inLoop() const = 0;
  virtual Clock& clock() = 0;
};

}  // namespace tavrin

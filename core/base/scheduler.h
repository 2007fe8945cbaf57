#pragma once
// Where store state lives and timers fire: the app loop in the program, a hand-driven
// scheduler in tests. Everything posted runs on one thread, in order.
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>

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

// Runs fn on the loop and waits for its result (rethrows what it throws); inline when already
// on the loop. For job threads that must read loop-owned state; never call it from a task the
// loop would have to run first.
template <class F>
auto invokeOnLoop(Scheduler& loop, F&& fn) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (loop.inLoop()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto result = task->get_future();
  loop.post([task] { (*task)(); });
  return result.get();
}

}  // namespace tavrin

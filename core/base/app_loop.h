#pragma once
// The app loop: one thread running an Asio io_context. Store state is read and changed only
// here, so stores need no locks; debounce timers and other timers are Asio timers on it.
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "core/base/scheduler.h"

namespace tavrin {

class AppLoop : public Scheduler {
 public:
  explicit AppLoop(Clock& clock = Clock::system());
  ~AppLoop() override;
  AppLoop(const AppLoop&) = delete;
  AppLoop& operator=(const AppLoop&) = delete;

  void post(Task fn) override;
  TimerId postAfter(std::chrono::milliseconds delay, Task fn) override;
  void cancel(TimerId id) override;
  bool inLoop() const override;
  Clock& clock() override { return clock_; }

  // Starts the loop on its own thread.
  void start();
  // Stops the loop after the work queued so far; joins the thread.
  void stop();

  // Runs fn on the loop and waits for its result (rethrows what it throws). Runs inline when
  // already on the loop.
  template <class F>
  auto invoke(F&& fn) -> std::invoke_result_t<F> {
    return invokeOnLoop(*this, std::forward<F>(fn));
  }

  boost::asio::io_context& context() { return io_; }

 private:
  struct Timers;
  Clock& clock_;
  boost::asio::io_context io_;
  // Keeps run() going while the queue is empty; declared after io_ so it goes first.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::unique_ptr<Timers> timers_;
  std::thread thread_;
  std::atomic<std::thread::id> loopThread_{};
};

}  // namespace tavrin

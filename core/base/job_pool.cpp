/*
 * Wraps a Boost.Asio thread pool of at least one thread and logs exceptions that escape posted
 * jobs instead of letting them end the process. runSideBySide shares state on the heap between the
 * caller and posted helpers. Each claims the next task index atomically and records the first
 * failure under the mutex, while the caller waits until the done count reaches the task count.
 */
#include "core/base/job_pool.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

#include "core/base/log.h"

namespace tavrin {

// A request for zero threads still gets one.
JobPool::JobPool(size_t threads) : pool_(std::max<size_t>(threads, 1)) {}

JobPool::~JobPool() { pool_.join(); }

void JobPool::post(std::function<void()> job) {
  boost::asio::post(pool_, [job = std::move(job)] {
    // A job reports its own failures; one that escapes must not end the process.
    try {
      job();
    } catch (const std::exception& e) {
      log::error(std::string("[JobPool] job failed: ") + e.what());
    } catch (...) {
      log::error("[JobPool] job failed");
    }
  });
}

void JobPool::join() { pool_.join(); }

namespace {

struct SideBySide {
  std::vector<std::function<void()>> tasks;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable allDone;
  size_t done = 0;
  std::exception_ptr failure;

  // Takes tasks until none is left; a helper that starts late finds nothing to do.
  void work() {
    // next++ hands out each index once; an index past the end simply ends the loop.
    for (size_t i = next++; i < tasks.size(); i = next++) {
      std::exception_ptr error;
      try {
        tasks[i]();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(mutex);
      if (error && !failure) failure = error;
      if (++done == tasks.size()) allDone.notify_all();
    }
  }
};

}  // namespace

void runSideBySide(JobPool* pool, std::vector<std::function<void()>> tasks) {
  if (tasks.empty()) return;
  auto state = std::make_shared<SideBySide>();
  state->tasks = std::move(tasks);
  if (pool)
    for (size_t i = 1; i < state->tasks.size(); ++i) pool->post([state] { state->work(); });
  state->work();
  std::unique_lock lock(state->mutex);
  state->allDone.wait(lock, [&] { return state->done == state->tasks.size(); });
  // The first failure in finishing order is rethrown, and only after every task has ended.
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace tavrin

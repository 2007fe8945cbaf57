#include "core/base/app_loop.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "core/base/log.h"

namespace tavrin {

// Timers live in a map by id. A timer object is touched only while the map's lock is held or on
// the loop thread, so a cancel from another thread never races the loop using the same timer:
// it drops the task at once and leaves the timer itself to the loop.
struct AppLoop::Timers {
  struct Entry {
    std::unique_ptr<boost::asio::steady_timer> timer;
    Task fn;
    bool cancelled = false;  // by another thread; the loop still has to destroy the timer
  };

  std::mutex mutex;
  std::unordered_map<TimerId, Entry> entries;
  TimerId next = 1;

  // On the loop: the timer expired or was cancelled.
  void fired(TimerId id, const boost::system::error_code& ec) {
    Entry entry;
    {
      std::lock_guard lock(mutex);
      auto it = entries.find(id);
      if (it == entries.end()) return;
      entry = std::move(it->second);
      entries.erase(it);
    }
    if (!ec && !entry.cancelled && entry.fn) entry.fn();
  }

  // On the loop: destroys a timer whose task was already dropped by another thread.
  void dropCancelled(TimerId id) {
    Entry entry;
    {
      std::lock_guard lock(mutex);
      auto it = entries.find(id);
      if (it == entries.end() || !it->second.cancelled) return;
      entry = std::move(it->second);
      entries.erase(it);
    }
  }

  // On the loop (or with the loop stopped): destroys every timer; their tasks never run.
  void clear() {
    std::unordered_map<TimerId, Entry> dropped;
    {
      std::lock_guard lock(mutex);
      dropped.swap(entries);
    }
  }
};

AppLoop::AppLoop(Clock& clock) : clock_(clock), io_(1), timers_(std::make_unique<Timers>()) {}

AppLoop::~AppLoop() {
  stop();
  timers_->clear();
}

void AppLoop::start() {
  if (thread_.joinable()) return;
  io_.restart();
  work_.emplace(boost::asio::make_work_guard(io_));
  thread_ = std::thread([this] {
    loopThread_ = std::this_thread::get_id();
    // A task that throws must not take the loop down with it.
    for (;;) {
      try {
        io_.run();
        break;
      } catch (const std::exception& e) {
        log::error(std::string("[AppLoop] task failed: ") + e.what());
      } catch (...) {
        log::error("[AppLoop] task failed");
      }
    }
    loopThread_ = std::thread::id();
  });
}

void AppLoop::stop() {
  if (!thread_.joinable()) return;
  auto halt = [this] {
    timers_->clear();
    work_.reset();
    io_.stop();
  };
  if (inLoop()) {
    // The thread cannot join itself; whoever calls stop() or the destructor next joins it.
    halt();
    return;
  }
  boost::asio::post(io_, halt);
  thread_.join();
}

void AppLoop::post(Task fn) { boost::asio::post(io_, std::move(fn)); }

Scheduler::TimerId AppLoop::postAfter(std::chrono::milliseconds delay, Task fn) {
  auto timer = std::make_unique<boost::asio::steady_timer>(io_, delay);
  auto* timers = timers_.get();
  std::lock_guard lock(timers->mutex);
  TimerId id = timers->next++;
  // async_wait under the lock: a cancel from another thread cannot reach this timer until the
  // wait is registered. The handler never runs inline, so it cannot deadlock on the lock.
  timer->async_wait([timers, id](const boost::system::error_code& ec) { timers->fired(id, ec); });
  timers->entries.emplace(id, Timers::Entry{std::move(timer), std::move(fn)});
  return id;
}

void AppLoop::cancel(TimerId id) {
  Timers::Entry entry;
  {
    std::lock_guard lock(timers_->mutex);
    auto it = timers_->entries.find(id);
    if (it == timers_->entries.end()) return;
    if (inLoop()) {
      entry = std::move(it->second);
      timers_->entries.erase(it);
    } else {
      // From elsewhere: the task is gone at once; the loop destroys the timer.
      entry.fn = std::move(it->second.fn);
      it->second.fn = nullptr;
      it->second.cancelled = true;
      auto* timers = timers_.get();
      boost::asio::post(io_, [timers, id] { timers->dropCancelled(id); });
    }
  }
  // The task (and, on the loop, the timer) is destroyed here, outside the lock. Destroying the
  // timer cancels its wait; the aborted handler finds no entry.
}

bool AppLoop::inLoop() const { return loopThread_.load() == std::this_thread::get_id(); }

}  // namespace tavrin

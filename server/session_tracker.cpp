/*
 * Keeps a weak pointer to each open session under one id and one mutex. shutdownAll marks the
 * tracker stopping, so later add() calls get 0, and asks every session still alive to shut down.
 * waitEmpty then blocks until remove() has emptied the map or the deadline passes.
 */
#include "server/session_tracker.h"

#include <vector>

namespace tavrin {

uint64_t SessionTracker::add(std::weak_ptr<Session> session) {
  std::lock_guard lock(mutex_);
  if (stopping_) return 0;
  // Ids start at 1, so 0 can only mean "refused".
  const uint64_t id = next_++;
  sessions_.emplace(id, std::move(session));
  return id;
}

void SessionTracker::remove(uint64_t id) {
  std::lock_guard lock(mutex_);
  sessions_.erase(id);
  // Wakes waitEmpty as soon as the last session is gone.
  if (sessions_.empty()) emptied_.notify_all();
}

void SessionTracker::shutdownAll() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (auto& [id, w] : sessions_) {
      // Sessions already destroyed are skipped; the others are held alive while shutdown() is
      // called.
      if (auto s = w.lock()) open.push_back(std::move(s));
    }
  }
  // Called after the lock is released, so a shutdown() that calls remove() on this thread does not
  // block on the mutex.
  for (auto& s : open) s->shutdown();
}

bool SessionTracker::waitEmpty(std::chrono::milliseconds deadline) {
  std::unique_lock lock(mutex_);
  // The predicate is tested first, so an already empty tracker returns true at once, and spurious
  // wakeups go back to waiting.
  return emptied_.wait_for(lock, deadline, [&] { return sessions_.empty(); });
}

size_t SessionTracker::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

}  // namespace tavrin

/*
 * Each key has a window while it was written within the last interval. The first change of a key
 * writes at once and opens a window; later changes only mark the window dirty. The timer that ends
 * the window writes a dirty key and opens the next window, or drops a clean window, so the key's
 * next change again writes at once.
 */
#include "core/persistence/write_throttle.h"

namespace tavrin {

WriteThrottle::WriteThrottle(Scheduler& loop, std::chrono::milliseconds interval, Write write)
    : loop_(loop), interval_(interval), write_(std::move(write)) {}

WriteThrottle::~WriteThrottle() {
  // Each timer's callback captures `this`, so every pending timer is cancelled before the throttle
  // goes away.
  for (const auto& [key, window] : windows_) loop_.cancel(window.timer);
}

void WriteThrottle::open(const std::string& key) {
  Window& window = windows_[key];
  // Cancelling first keeps at most one timer per key when a window is reopened.
  loop_.cancel(window.timer);
  window.dirty = false;
  window.timer = loop_.postAfter(interval_, [this, key] { close(key); });
}

// The interval ended: a change held back is written and starts the next interval.
void WriteThrottle::close(const std::string& key) {
  auto it = windows_.find(key);
  if (it == windows_.end()) return;
  if (!it->second.dirty) {
    windows_.erase(it);
    return;
  }
  // Opening the window before writing clears dirty first, so a change reported from here on waits
  // for the new window instead of being lost.
  open(key);
  write_(key);
}

void WriteThrottle::changed(const std::string& key) {
  if (auto it = windows_.find(key); it != windows_.end()) {
    it->second.dirty = true;
    return;
  }
  open(key);
  write_(key);
}

void WriteThrottle::written(const std::string& key) {
  if (auto it = windows_.find(key); it != windows_.end()) it->second.dirty = false;
}

void WriteThrottle::flush() {
  std::vector<std::string> keys;
  // Dirty is cleared before writing and the windows stay open, so a change right after a flush
  // still waits for its interval.
  for (auto& [key, window] : windows_)
    if (window.dirty) {
      window.dirty = false;
      keys.push_back(key);
    }
  for (const auto& key : keys) write_(key);
}

bool WriteThrottle::holds(const std::string& key) const {
  auto it = windows_.find(key);
  return it != windows_.end() && it->second.dirty;
}

}  // namespace tavrin

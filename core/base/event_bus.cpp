/*
 * Delivers named events and notices to listeners registered under ids from one shared counter.
 * Each call snapshots the matching map under the mutex, builds the payload once and calls the
 * copies unlocked, so a listener removed during delivery still receives the current event.
 */
#include "core/base/event_bus.h"

#include <vector>

namespace tavrin {

// Listeners are copied under the lock and called outside it, so one may emit, add or remove.
void EventBus::emit(const std::string& name, nlohmann::json detail) {
  std::vector<std::function<void(const AppEvent&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, fn] : events_) listeners.push_back(fn);
  }
  const AppEvent event{name, std::move(detail)};
  for (auto& fn : listeners) fn(event);
}

void EventBus::notice(const std::string& title, const std::string& text,
                      const std::string& variant) {
  std::vector<std::function<void(const Notice&)>> listeners;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, fn] : notices_) listeners.push_back(fn);
  }
  const Notice n{title, text, variant};
  for (auto& fn : listeners) fn(n);
}

EventBus::ListenerId EventBus::onEvent(std::function<void(const AppEvent&)> fn) {
  std::lock_guard lock(mutex_);
  // Both kinds of listener take ids from the same counter, so remove() can erase the id from both
  // maps without knowing which one holds it.
  ListenerId id = next_++;
  events_.emplace(id, std::move(fn));
  return id;
}

EventBus::ListenerId EventBus::onNotice(std::function<void(const Notice&)> fn) {
  std::lock_guard lock(mutex_);
  ListenerId id = next_++;
  notices_.emplace(id, std::move(fn));
  return id;
}

void EventBus::remove(ListenerId id) {
  std::lock_guard lock(mutex_);
  events_.erase(id);
  notices_.erase(id);
}

}  // namespace tavrin

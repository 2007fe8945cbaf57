/*
 * Keeps a mutex-guarded map from task id to the CancelSource of the job running it. Jobs register
 * and unregister themselves, and cancel() takes the entry out before firing it, so the registry
 * fires each stored entry at most once.
 */
#include "core/tasks/task_manager.h"

#include "core/base/log.h"

namespace tavrin {

void TaskManager::registerTask(const std::string& taskId, CancelSource controller) {
  std::lock_guard lock(mutex_);
  controllers_.insert_or_assign(taskId, std::move(controller));
}

void TaskManager::unregister(const std::string& taskId) {
  std::lock_guard lock(mutex_);
  controllers_.erase(taskId);
}

void TaskManager::cancel(const std::string& taskId) {
  std::optional<CancelSource> controller;
  {
    std::lock_guard lock(mutex_);
    auto it = controllers_.find(taskId);
    if (it != controllers_.end()) {
      // Moving the controller out and erasing it under the lock makes a second cancel of the same
      // id find nothing and only warn.
      controller = std::move(it->second);
      controllers_.erase(it);
    }
  }
  if (!controller) {
    log::warn("[TaskManager] No controller found for task " + taskId);
    return;
  }
  // Outside the lock: cancel callbacks may come back here (a job unregistering itself).
  controller->cancel();
  log::info("[TaskManager] Task " + taskId + " cancelled.");
}

std::optional<CancelToken> TaskManager::getSignal(const std::string& taskId) const {
  std::lock_guard lock(mutex_);
  auto it = controllers_.find(taskId);
  if (it == controllers_.end()) return std::nullopt;
  return it->second.token();
}

}  // namespace tavrin

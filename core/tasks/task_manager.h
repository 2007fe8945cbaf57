#pragma once
// The registry that connects a task id to the controller of the job working for it, so that
// the queue panel can stop a job it only knows by its task. Lives in memory only; any thread.
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/cancel_token.h"

namespace tavrin {

class TaskManager {
 public:
  // Stores the controller under the id, replacing an earlier one (which can then no longer be
  // cancelled through the registry). ("register" is a keyword.)
  void registerTask(const std::string& taskId, CancelSource controller);
  void unregister(const std::string& taskId);
  // Cancels and forgets the controller stored under the id; logs either way.
  void cancel(const std::string& taskId);
  // The token of the stored controller, or nothing.
  std::optional<CancelToken> getSignal(const std::string& taskId) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelSource> controllers_;
};

}  // namespace tavrin

#pragma once
// A job's stop for the length of one run: the caller's own token and the task named by the
// request both stop it, through the controller the task's job registered, or through one
// registered here (and unregistered at the end) when the task has none.
#include <memory>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/tasks/task_manager.h"

namespace tavrin {

class TaskControl {
 public:
  TaskControl(TaskManager& tasks, const std::string& taskId, const CancelToken& outer) : tasks_(tasks), taskId_(taskId) {
    links_.push_back(std::make_unique<CancelToken::Callback>(outer.stopToken(), [this] { source_.cancel(); }));
    if (taskId_.empty()) return;
    if (auto existing = tasks_.getSignal(taskId_)) {
      links_.push_back(std::make_unique<CancelToken::Callback>(existing->stopToken(), [this] { source_.cancel(); }));
    } else {
      tasks_.registerTask(taskId_, source_);
      owned_ = true;
    }
  }
  ~TaskControl() {
    if (owned_) tasks_.unregister(taskId_);
  }
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;
  CancelToken token() const { return source_.token(); }

 private:
  TaskManager& tasks_;
  std::string taskId_;
  CancelSource source_;
  bool owned_ = false;
  std::vector<std::unique_ptr<CancelToken::Callback>> links_;
};

}  // namespace tavrin

/*
 * Implements the TaskJob protocol. The constructor registers the job's CancelSource with the
 * TaskManager under a fresh id, links the caller's token to it and posts the new record to the
 * list's loop. Every later report goes through post(), which queues a shallow update on the loop.
 * The atomic ended_ flag lets succeed, fail or the destructor unregister once between them and
 * drops reports after the end.
 */
#include "core/tasks/task_job.h"

#include <algorithm>

#include "core/tasks/task_list.h"
#include "core/tasks/task_manager.h"
#include "core/base/error.h"
#include "core/base/scheduler.h"
#include "core/base/uuid.h"

namespace tavrin {

TaskJob::TaskJob(TaskList& list, NewTask start, const CancelToken& outer)
    : loop_(list.loop()), list_(list), manager_(list.taskManager()), id_(newUuid()) {
  // Registered before the task shows, so a cancel from the panel always finds the controller.
  manager_.registerTask(id_, controller_);
  outerLink_ = outer.onCancel([controller = controller_]() mutable { controller.cancel(); });
  json task = {{"id", id_},
               {"assetId", std::move(start.assetId)},
               {"assetName", std::move(start.assetName)},
               {"type", std::move(start.type)},
               {"kind", taskKindName(start.kind)},
               {"status", "processing"},
               {"progress", 0},
               {"startTime", loop_.clock().nowMs()},
               {"currentStep", std::move(start.firstStep)}};
  // A job field is copied only where the protocol has not set its key, so fields named id or
  // status cannot replace the protocol's values.
  if (start.fields.is_object())
    for (auto& [key, value] : start.fields.items())
      if (!task.contains(key)) task[key] = std::move(value);
  // The task is added on the loop, as TaskList requires; the list is captured by reference and
  // must outlive the post.
  loop_.post([&list = list_, task = std::move(task)]() mutable { list.addTask(std::move(task)); });
}

TaskJob::~TaskJob() {
  // exchange(true) returns the earlier value, so the controller is unregistered here only when
  // finish() has not already done it.
  if (!ended_.exchange(true)) manager_.unregister(id_);
}

void TaskJob::post(json changes) {
  // A task removed meanwhile is simply not found: the update changes nothing.
  loop_.post([&list = list_, id = id_, changes = std::move(changes)] { list.updateTask(id, changes); });
}

void TaskJob::step(const std::string& text) { update({{"currentStep", text}}); }

void TaskJob::step(const std::string& text, int progress) {
  // A progress of 130 is written as 100, and -5 as 0.
  update({{"currentStep", text}, {"progress", std::clamp(progress, 0, 100)}});
}

void TaskJob::progress(int progress) { update({{"progress", std::clamp(progress, 0, 100)}}); }

void TaskJob::update(json changes) {
  // After the end, reports are dropped, so a late step cannot overwrite the final status.
  if (ended_) return;
  post(std::move(changes));
}

void TaskJob::finish(json changes) {
  // The first succeed or fail wins; any later call returns here without posting.
  if (ended_.exchange(true)) return;
  manager_.unregister(id_);
  post(std::move(changes));
}

void TaskJob::succeed(json changes) {
  if (!changes.is_object()) changes = json::object();
  changes["status"] = "completed";
  finish(std::move(changes));
}

void TaskJob::fail(const std::string& message, json changes, std::optional<json> onCancel) {
  failWith(message, isCancellationMessage(message), std::move(changes), std::move(onCancel));
}

void TaskJob::fail(const std::exception& error, json changes, std::optional<json> onCancel) {
  const bool cancelled = dynamic_cast<const CancelledError*>(&error) || isCancellationMessage(error.what());
  failWith(error.what(), cancelled, std::move(changes), std::move(onCancel));
}

void TaskJob::failWith(const std::string& message, bool cancelled, json changes, std::optional<json> onCancel) {
  // A job stopped by its controller often fails with whatever its transfer reported.
  cancelled = cancelled || controller_.cancelled();
  json written = json::object();
  // onCancel replaces `changes` only when it is an object, otherwise `changes` is used; its own
  // error text is kept, and the message fills in a missing one.
  if (cancelled && onCancel && onCancel->is_object()) {
    written = std::move(*onCancel);
    if (!written.contains("error")) written["error"] = message;
  } else {
    if (changes.is_object()) written = std::move(changes);
    // Set after the copy, so an `error` member in `changes` is overwritten by the message.
    written["error"] = message;
  }
  // Written last, so neither `changes` nor onCancel can set another status.
  written["status"] = "error";
  finish(std::move(written));
}

}  // namespace tavrin

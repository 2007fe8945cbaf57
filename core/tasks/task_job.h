#pragma once
// The protocol every long job follows, for job threads: the task appears in the list as
// "processing" with progress 0, its controller is registered under the task id so the queue
// panel can stop the job, steps and progress are reported while it runs, and it ends either
// "completed" or "error". Every change of the list is posted to the app loop; the controller is
// unregistered when the job ends.
//
//   TaskJob job(assets, {shotId, "分镜 #3 视频生成", "video", TaskKind::Video, "正在初始化..."});
//   try {
//     ... job.token() ...; job.step("正在上传首帧...", 10);
//     job.succeed({{"progress", 100}, {"currentStep", "生成完成"}});
//   } catch (const std::exception& e) {
//     job.fail(e, {{"currentStep", "生成失败"}}, json{{"error", "已取消"}, {"currentStep", "已取消"}});
//   }
#include <nlohmann/json.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/base/cancel_token.h"
#include "core/tasks/task_list.h"

namespace tavrin {

using json = nlohmann::json;

class Scheduler;
class TaskManager;

struct NewTask {
  std::string assetId;    // a shot id, an asset id or "temp_creation"
  std::string assetName;  // the title in the list
  std::string type;       // "storyboard", "video", "audio", "character" or "scene"
  TaskKind kind;          // what the job makes (the task's `kind`)
  std::string firstStep;  // the first currentStep
  json fields = json::object();  // the job's own members of the task from the start (a view job's `view`)
};

class TaskJob {
 public:
  // Registers the controller, then posts the new task. `outer` (for example the token of the
  // call that started the job) cancels the job too.
  TaskJob(TaskList& list, NewTask start, const CancelToken& outer = {});
  // Unregisters the controller when the job did not end through succeed() or fail().
  ~TaskJob();
  TaskJob(const TaskJob&) = delete;
  TaskJob& operator=(const TaskJob&) = delete;

  const std::string& id() const { return id_; }
  // Cancelled when the task is cancelled or removed (or `outer` is cancelled).
  CancelToken token() const { return controller_.token(); }

  void step(const std::string& text);
  void step(const std::string& text, int progress);
  void progress(int progress);
  // Any other fields of the task.
  void update(json changes);

  // status "completed" plus the job's own fields (progress 100, resultUrl, endTime, ...).
  void succeed(json changes = json::object());
  // status "error", `error` the message, plus `changes`. When the job was cancelled — the
  // message is one of the cancellation texts, or the task's controller was cancelled —
  // `onCancel` (when given) is written instead of `error` and `changes`, e.g.
  // {"error": "已取消"}.
  void fail(const std::string& message, json changes = json::object(), std::optional<json> onCancel = std::nullopt);
  // The same with an exception's message; a CancelledError always counts as cancellation.
  void fail(const std::exception& error, json changes = json::object(), std::optional<json> onCancel = std::nullopt);

  bool ended() const { return ended_; }

 private:
  void post(json changes);
  void finish(json changes);
  void failWith(const std::string& message, bool cancelled, json changes, std::optional<json> onCancel);

  Scheduler& loop_;
  TaskList& list_;
  TaskManager& manager_;
  std::string id_;
  CancelSource controller_;
  std::unique_ptr<CancelToken::Callback> outerLink_;
  std::atomic<bool> ended_{false};
};

}  // namespace tavrin

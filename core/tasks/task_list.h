#pragma once
// Where the task records of running jobs are listed (the queue panel's list). A job reaches it
// only through its app loop: every call below runs on `loop()`.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

class Scheduler;
class TaskManager;

// What a task's job makes. Finer than the task's `type`: a first frame, a last frame and a
// reverse-prompt analysis of one shot are all "storyboard" tasks, and the shot editor must tell
// which of its tabs is busy from the list alone.
enum class TaskKind { StartFrame, EndFrame, ReversePrompt, Video, Audio, View, Regeneration };

// The task record's `kind`: "startFrame", "endFrame", "reversePrompt", "video", "audio", "view",
// "regeneration".
constexpr std::string_view taskKindName(TaskKind kind) {
  switch (kind) {
    case TaskKind::StartFrame: return "startFrame";
    case TaskKind::EndFrame: return "endFrame";
    case TaskKind::ReversePrompt: return "reversePrompt";
    case TaskKind::Video: return "video";
    case TaskKind::Audio: return "audio";
    case TaskKind::View: return "view";
    case TaskKind::Regeneration: return "regeneration";
  }
  return "";
}

class TaskList {
 public:
  virtual ~TaskList() = default;
  // The loop the list lives on, and the registry of running jobs' controllers.
  virtual Scheduler& loop() const = 0;
  virtual TaskManager& taskManager() const = 0;
  // Puts the task in front of the list (a record without an id gets one); returns its id.
  virtual std::string addTask(nlohmann::json task) = 0;
  // Shallow merge; nothing when no task has the id.
  virtual void updateTask(const std::string& id, const nlohmann::json& changes) = 0;
  // The one way to stop a job: by its task. Stops the job if it still runs and marks a task
  // that has not ended "error" with "User Cancelled"; the job then writes its own end.
  virtual void cancelTask(const std::string& id) = 0;
  // The newest task of `assetId` and `kind` that has not ended ("processing" or "pending").
  virtual std::optional<std::string> activeTask(const std::string& assetId, TaskKind kind) const = 0;
};

}  // namespace tavrin

#pragma once
// Voicing shots: one line from the voice console (a task of kind "audio" for the shot) and the
// chapter batch ("一键生成语音"), strictly one line after another. Each job belongs to the
// project its chapter is in when it starts: the file is saved there, the shot change goes to
// that project's storyboard, and the clip lands on the timeline only while the timeline shows
// that project. A failed or cancelled line leaves the shot's earlier audio as it was. Unless
// the console chose one, the speaker is the one the console would offer: the shot's first
// project character, else the character named before the dialogue's colon.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/comfyui/mapped_workflow.h"
#include "core/pipeline/audio_batch_store.h"
#include "core/pipeline/audio_generation.h"
#include "core/project/api_config.h"

namespace tavrin {

class EventBus;
class JobPool;
class Scheduler;
class StoryboardStore;
class TaskJob;
class TaskList;
class TaskManager;
class TimelineStore;

// How voice jobs reach projects, settings and workflows; called on the app loop.
struct AudioJobContext {
  std::function<std::optional<std::string>(const std::string& chapterId)> projectOfChapter;
  // The project's characters in the library's order.
  std::function<json(const std::string& projectId)> characters;
  // The configured endpoints and the default one (the image endpoint of the settings).
  std::function<std::vector<ApiConfig>()> endpoints;
  std::function<std::optional<std::string>()> defaultEndpointId;
  // Audio workflows (installed plugins' and custom ones whose mode is "audio").
  std::function<std::vector<MappedWorkflow>()> audioWorkflows;
  // The open project, if any.
  std::function<std::optional<std::string>()> currentProjectId;
};

// What "生成语音" sends.
struct AudioLineRequest {
  std::string chapterId;
  std::string shotId;
  std::string text;  // the console's text, reduced before it is spoken
  std::optional<std::string> characterId;
  EmotionValues values{};
  std::optional<std::string> preset;
  std::optional<std::string> workflowId;
  std::optional<std::string> configId;
  std::optional<std::string> trackId;
};

class AudioJobs {
 public:
  AudioJobs(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TimelineStore& timeline, TaskList& tasks,
            EventBus& events, AudioBatchStore& batch, AudioServices services, AudioJobContext context);
  ~AudioJobs();  // results that arrive later are dropped
  AudioJobs(const AudioJobs&) = delete;
  AudioJobs& operator=(const AudioJobs&) = delete;

  // On the loop. Starts the line and returns its task id (the live job's id while one runs for
  // the shot). Throws Error at once when the line reduces to nothing, the shot or its project is
  // gone, no endpoint is set, or the graph needs a reference recording the speaker lacks.
  std::string generateLine(const AudioLineRequest& request);
  // On the loop. Starts the chapter's batch and returns how many lines it holds.
  int generateChapter(const std::string& chapterId);
  // Cancels the batch's current line and stops the batch; false when none runs.
  bool cancelChapter();
  void cancelAll();

  // The console's opening state for a shot (audio.console).
  json console(const std::string& chapterId, const std::string& shotId) const;
  // The console's lists (audio.options).
  json options() const;

  // How long the batch panel stays after the batch ended.
  static constexpr std::chrono::milliseconds kBatchLinger{3000};

 private:
  struct Line {
    std::string chapterId;
    std::string shotId;
    std::string projectId;
    std::string text;  // reduced
    AudioRequest request;
    AudioSetup setup;
    std::optional<std::string> trackId;  // chosen in the console; none: the first audio track
    bool fromBatch = false;
  };
  struct Batch {
    std::string chapterId;
    std::string projectId;
    size_t next = 0;
    int succeeded = 0;
    int failed = 0;
    std::string currentTask;
    bool stopped = false;
  };

  std::optional<ApiConfig> endpoint(const std::optional<std::string>& configId) const;
  void start(const std::shared_ptr<TaskJob>& job, Line line);
  void succeed(const std::shared_ptr<TaskJob>& job, const Line& line, const AudioResult& result);
  void fail(const std::shared_ptr<TaskJob>& job, const Line& line, const std::string& message, bool cancelled);
  // Puts the clip on the track (replacing the shot's clip there); false when none was placed.
  bool placeClip(const Line& line, const AudioResult& result);
  void runNextBatchLine();
  void batchLineEnded(bool ok);
  void finishBatch();

  Scheduler& loop_;
  JobPool& pool_;
  StoryboardStore& storyboard_;
  TimelineStore& timeline_;
  TaskList& tasks_;
  TaskManager& manager_;
  EventBus& events_;
  AudioBatchStore& batchStore_;
  AudioServices services_;
  AudioJobContext context_;
  std::map<std::string, std::string> liveLines_;  // shot id → task id (console lines)
  std::optional<Batch> batch_;
  uint64_t hideTimer_ = 0;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrin

#pragma once
// Generating a shot's video clip: a task of the queue ("分镜 #3 视频生成", kind "video") whose job
// sends the shot's first (and end) frame and its prompt to the route chosen when it started (a
// ComfyUI server, the "yunwu" relay or a mapped API workflow), checks that what comes back is a
// playable video, keeps it in the project and makes it the shot's clip.
//
// A job belongs to the project its shot is in when it starts (its aspect ratio included): the
// clip is saved into that project's Videos folder and resource library, and the shot changes
// through the storyboard store, whichever project is open by then. The clip is written only
// while the shot's current video task is still this job's: a job cancelled (or superseded)
// meanwhile leaves the shot to what came after it. One job per shot runs at a time.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/base/cancel_token.h"
#include "core/comfyui/mapped_workflow.h"
#include "core/pipeline/image_generation.h"
#include "core/pipeline/video_dispatch.h"

namespace tavrin {

class EventBus;
class JobPool;
class Scheduler;
class StoryboardStore;
class TaskJob;
class TaskList;
class TaskManager;

// What "生成视频" sends. Members left empty take the shot's (or the storyboard's) own.
struct VideoGeneration {
  std::string chapterId;
  std::string shotId;
  std::optional<std::string> configId;    // the video endpoint; nothing: the settings' one
  std::optional<std::string> workflowId;  // nothing: the storyboard's videoWorkflowId
  std::optional<std::string> prompt;      // the editor's video prompt, written to the shot first
  std::optional<std::string> negativePrompt;
  std::optional<double> duration;
};

// How video jobs reach the projects and settings; called on the app loop.
struct VideoJobContext {
  // The project that holds the chapter, with its aspect ratio.
  std::function<std::optional<ImageProject>(const std::string& chapterId)> projectOfChapter;
  // Endpoints, the video endpoint and the function mappings as they are now.
  std::function<VideoSetup()> readSetup;
  // A ComfyUI workflow by id (built-in video workflows, installed plugins, custom ones). Called
  // on job threads: it must be safe there.
  VideoWorkflowFinder findWorkflow;
};

class VideoJobs {
 public:
  VideoJobs(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TaskList& tasks, EventBus& events,
            const ImageServices& services, VideoJobContext context);
  ~VideoJobs();  // results that arrive later are dropped
  VideoJobs(const VideoJobs&) = delete;
  VideoJobs& operator=(const VideoJobs&) = delete;

  // On the loop: starts the job and returns its task id; the shot becomes "generating". While
  // a job of the shot is live, returns its task id and starts nothing. Throws Error (nothing
  // started) when the shot, its project or its first frame is missing or no route can serve.
  std::string generate(const VideoGeneration& request);
  // The live job of a shot, if any.
  std::optional<std::string> liveTask(const std::string& shotId) const;
  // The video tab's stop: cancels the shot's live job (our own server work only) and marks the
  // shot "failed" without currentTaskId at once. False when no job of the shot was live.
  bool cancel(const std::string& chapterId, const std::string& shotId);
  // On a job thread: an entry of the shot's videoHistory becomes its videoUrl again (the
  // history stays) and the shot's duration follows the clip's measured length. Returns the
  // address; throws Error when the shot is gone or the entry is not in its history.
  std::string restoreHistory(const std::string& chapterId, const std::string& shotId, const std::string& url);
  // Stops every running job (the program is closing).
  void cancelAll();

  struct Plan;

 private:
  struct Live {
    std::string taskId;
    CancelToken token;
  };

  // On a job thread.
  void run(const std::shared_ptr<TaskJob>& job, const Plan& plan);
  // On the loop.
  bool isCurrent(const Plan& plan, const std::string& taskId) const;
  void showProgress(int percent);
  void succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& url, double seconds);
  void fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message, bool cancelled);

  Scheduler& loop_;
  JobPool& pool_;
  StoryboardStore& storyboard_;
  TaskList& tasks_;
  TaskManager& manager_;
  EventBus& events_;
  const ImageServices& services_;
  VideoJobContext context_;
  std::map<std::string, Live> live_;  // by shot id
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// The shot's first frame: startFrameImageUrl, else imageUrl; empty when it has neither.
std::string videoFirstFrame(const nlohmann::json& shot);
// The prompt sent for the shot: reverseVideoPrompt, else videoPrompt, else description + " " +
// startFramePrompt.
std::string videoPromptOf(const nlohmann::json& shot);

}  // namespace tavrin

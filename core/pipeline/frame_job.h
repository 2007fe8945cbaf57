#pragma once
// Generating a shot's first or end frame: a task of the queue ("分镜 #3 首帧"), whose job reads
// the shot's characters and scene source, composes the pictures it sends, runs the image
// backend and makes the result the frame.
//
// A job belongs to the project its shot is in when it starts: the picture is saved into that
// project's folder and resource library, and the shot change goes through the storyboard store
// to that project's storyboard.json, whichever project is open by then. The frame changes only
// while its task is live: a job cancelled (or removed from the queue) meanwhile writes nothing
// but the frame's "failed" status, and a job superseded by a newer one for the same frame not
// even that. History is taken from the shot as it is when the new picture is written.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/comfyui/mapped_workflow.h"
#include "core/pipeline/frame_rules.h"
#include "core/pipeline/image_generation.h"

namespace tavrin {

class EventBus;
class JobPool;
class Scheduler;
class StoryboardStore;
class TaskJob;
class TaskList;
class TaskManager;

// What "生成首帧画面" / "生成尾帧画面" sends: the frame, the editor's prompt and settings.
struct FrameGeneration {
  std::string chapterId;
  std::string shotId;
  Frame frame = Frame::start;
  std::string prompt;  // the editor's prompt of the frame; empty: the shot's description
  int64_t seed = -1;   // -1: a random seed below 10^6
  int64_t steps = 10;
  double denoise = 1;
  std::optional<std::string> configId;    // the image endpoint; nothing: the default one
  std::optional<std::string> workflowId;  // nothing: "standard-qwen-2509"
  bool ignoreStartFrame = false;          // an end frame's scene is not its first frame
};

// How frame jobs reach the projects, libraries and settings; called on the app loop.
struct FrameJobContext {
  // The project that holds the chapter, with its ratio and style.
  std::function<std::optional<ImageProject>(const std::string& chapterId)> projectOfChapter;
  // Every chapter of a project (a reference shot may be in any of them).
  std::function<std::vector<std::string>(const std::string& projectId)> chapterIds;
  // A project's "characters" or "scenes" (asset records, in the library's order).
  std::function<json(const std::string& projectId, const std::string& listName)> assets;
  std::function<std::optional<json>(const std::string& resourceId)> findResource;
  // Endpoints, the default image endpoint and the function mappings as they are now.
  std::function<ImageSetup()> readSetup;
  // An installed plugin or custom ComfyUI workflow by id.
  std::function<std::optional<MappedWorkflow>(const std::string& id)> findWorkflow;
};

class FrameJobs {
 public:
  FrameJobs(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TaskList& tasks, EventBus& events,
            const ImageServices& images, FrameJobContext context);
  ~FrameJobs();  // results that arrive later are dropped
  FrameJobs(const FrameJobs&) = delete;
  FrameJobs& operator=(const FrameJobs&) = delete;

  // On the loop: starts the job and returns its task id. While a job for the same shot and
  // frame is live, returns that job's task id and starts nothing. Throws Error when the shot
  // or its project cannot be found.
  std::string generate(const FrameGeneration& request);
  // The live job of a shot's frame, if any.
  std::optional<std::string> liveTask(const std::string& shotId, Frame frame) const;
  // Stops every running job (the program is closing).
  void cancelAll();

  struct Plan;

 private:
  using Key = std::pair<std::string, Frame>;
  struct Live {
    std::string taskId;
    CancelToken token;
  };

  Plan planFor(const json& shot, const FrameGeneration& request, ImageProject project) const;
  const json* referencedShot(const std::string& projectId, const std::string& shotId) const;
  // On a job thread.
  void run(const std::shared_ptr<TaskJob>& job, const Plan& plan);
  json frameRequest(const Plan& plan, const std::string& taskId, const CancelToken& cancel) const;
  // On the loop.
  bool isLive(const Key& key, const std::string& taskId) const;
  void succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const ImageResult& result, int64_t seed);
  void fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message, bool cancelled);

  Scheduler& loop_;
  JobPool& pool_;
  StoryboardStore& storyboard_;
  TaskList& tasks_;
  TaskManager& manager_;  // outlives the task list
  EventBus& events_;
  const ImageServices& images_;
  FrameJobContext context_;
  std::map<Key, Live> live_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrin

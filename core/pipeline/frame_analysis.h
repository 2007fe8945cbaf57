#pragma once
// "反推提示词": a language model looks at a shot's first frame (and its end frame, when it has
// one) and writes a detailed English video prompt, kept as the shot's reverseVideoPrompt. It is
// a task of the queue ("分镜 #3 反推提示词", kind "reversePrompt") whose job uploads the frames
// to the image host, asks the model and writes the answer into the shot through the storyboard
// store, into the shot's own project whichever project is open by then. The answer lands only
// while the task is live: a cancelled analysis writes nothing.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/llm/script_generator.h"
#include "core/project/api_config.h"

namespace tavrin {

class ApiMappingStore;
class EventBus;
class JobPool;
class ProviderFactory;
class Scheduler;
class SettingsStore;
class StoryboardStore;
class TaskJob;
class TaskList;
struct ImageServices;

inline constexpr const char* kNoAnalysisEndpoint = "请先在设置中配置'提示词反推 (LLM)'或'分镜脚本生成 (LLM)'接口";

// The endpoint an analysis asks: the reverse-prompt endpoint, else the storyboard script one;
// when neither exists but a workflow takes "reverse_prompt" over, a placeholder that lets the
// workflow run; nothing otherwise.
std::optional<ApiConfig> analysisEndpoint(const std::vector<ApiConfig>& configs,
                                          const std::optional<std::string>& reversePromptConfigId,
                                          const std::optional<std::string>& scriptConfigId, bool reversePromptMapped);

// What the model is asked. `videoPrompt` is the editor's current video prompt.
std::string analysisRequest(const std::string& videoPrompt, bool hasEndFrame);

// The model an analysis asks, chosen when it starts.
struct AnalysisModel {
  std::string endpointName;
  std::string model;  // the endpoint's model; empty: the provider's default
  std::shared_ptr<const ScriptGenerator> provider;
};

struct FrameAnalysisContext {
  // On the loop: the model as the settings choose it now. Throws Error with the message to
  // show when none can serve.
  std::function<AnalysisModel()> model;
};

// The context of the running program: endpoints and the choice from the settings, the mapped
// workflow from the mappings, the provider from the factory.
FrameAnalysisContext frameAnalysisContext(const SettingsStore& settings, const ApiMappingStore& mappings,
                                          const ProviderFactory& providers);

struct FrameAnalysisRequest {
  std::string chapterId;
  std::string shotId;
  std::string videoPrompt;  // the editor's, may be empty
};

class FrameAnalysis {
 public:
  FrameAnalysis(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TaskList& tasks, EventBus& events,
                const ImageServices& images, FrameAnalysisContext context);
  ~FrameAnalysis();  // answers that arrive later are dropped
  FrameAnalysis(const FrameAnalysis&) = delete;
  FrameAnalysis& operator=(const FrameAnalysis&) = delete;

  // On the loop: starts the analysis and returns its task id; while one for the shot is live,
  // returns that one's id. Throws Error when the shot cannot be found, has no first frame
  // ("请先生成首帧图片"), or no model can serve.
  std::string analyze(const FrameAnalysisRequest& request);
  std::optional<std::string> liveTask(const std::string& shotId) const;
  // Stops every running analysis (the program is closing).
  void cancelAll();

  struct Plan;

 private:
  struct Live {
    std::string taskId;
    CancelToken token;
  };

  // On a job thread.
  void run(const std::shared_ptr<TaskJob>& job, const Plan& plan);
  std::string uploadFrame(const std::string& picture, const std::string& which, const CancelToken& cancel) const;
  void noticeOnLoop(std::string title, std::string text, std::string variant = "default");
  // On the loop.
  bool isLive(const std::string& shotId, const std::string& taskId) const;
  void succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& prompt);
  void fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message, bool cancelled);

  Scheduler& loop_;
  JobPool& pool_;
  StoryboardStore& storyboard_;
  TaskList& tasks_;
  EventBus& events_;
  const ImageServices& images_;
  FrameAnalysisContext context_;
  std::map<std::string, Live> live_;  // by shot id
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrin

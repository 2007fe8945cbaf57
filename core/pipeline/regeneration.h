#pragma once
// "AI 智能重绘": a vision model describes a picture, a language model turns the description and
// the user's change request into an English prompt, and the image backend renders a new picture
// from it (image-to-image from the source picture when asked). The picture the models see is a
// public address: a remote picture's own, the image host's copy of a local one, or the picture
// itself as a data: address when the upload fails. Local media addresses and paths mean nothing
// to a remote model and would disclose the user's folders, so they never leave the program.
//
// Analysis and refinement block on a job thread and answer the caller; rendering is a task of the
// task list whose picture is saved into the project that was open when it started.
#include <nlohmann/json.hpp>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/llm/script_generator.h"
#include "core/pipeline/image_generation.h"

namespace tavrin {

class EventBus;
class JobPool;
class Scheduler;
class TaskList;

// The fixed request of the vision analysis.
extern const char* const kRegenerationAnalysisPrompt;

// The refinement request: with a description, the description and the request; without, the
// request alone.
std::string refinementRequest(const std::string& description, const std::string& request);

// The prompt in a model's answer: fenced blocks and <think> blocks are removed, the rest trimmed.
// When nothing else is left, the first fenced block's content (without its language tag) is the
// prompt, so a model that wraps its whole answer in a fence does not lose it.
std::string promptFromAnswer(const std::string& answer);

// The picture size of a render: 1280 x 720 when the ratio's width part is larger, else 720 x 1280.
std::pair<int, int> regenerationSize(const std::string& aspectRatio);

// True for an http(s) address a remote service can fetch: not this machine, not a local media URL.
bool isRemotePictureAddress(const std::string& address);

struct RegenerationContext {
  // On the loop: the provider of a language-model function ("image_understanding",
  // "prompt_refinement") for the script endpoint, or the API workflow mapped onto it. Throws
  // Error with the message to show when there is neither.
  std::function<std::shared_ptr<const ScriptGenerator>(const std::string& functionId)> scriptProvider;
  // On the loop: endpoints, mappings and the open project, as they are now.
  std::function<ImageSetup()> readSetup;
};

struct RegenerationAnalysis {
  std::string description;
  std::optional<std::string> uploadedUrl;  // the image host's copy the model was given
};

// What "开始生成" sends.
struct RegenerationRender {
  std::string imageUrl;  // the source picture; may be empty
  std::string prompt;
  std::string kind = "frame";  // "frame", "character" or "scene"
  bool useSource = true;
  double denoise = 0.75;
  std::optional<std::string> configId;
  std::optional<std::string> workflowId;  // nothing or "default": the backend's built-in graphs
  std::string assetId;                    // for the task list; may be empty
  std::string assetName;                  // the task's title; empty: "AI 重绘"
};

class Regeneration {
 public:
  Regeneration(Scheduler& loop, JobPool& pool, TaskList& tasks, EventBus& events, const ImageServices& images,
               RegenerationContext context);
  ~Regeneration();  // running renders are cancelled; their results are dropped
  Regeneration(const Regeneration&) = delete;
  Regeneration& operator=(const Regeneration&) = delete;

  // On a job thread. Throws Error (shown as "图片分析失败" too) or CancelledError.
  RegenerationAnalysis analyze(const std::string& imageUrl, const CancelToken& cancel);
  // On a job thread. Throws Error (shown as "提示词生成失败" too, but for a blank request, which
  // is shown as "请输入修改需求") or CancelledError.
  std::string refine(const std::string& description, const std::string& request, const std::string& imageUrl,
                     const CancelToken& cancel);
  // On the loop: starts the render as a task and returns its id. Throws Error for a blank
  // prompt or when no project is open.
  std::string render(const RegenerationRender& request);
  // Stops every running render (the program is closing).
  void cancelAll();

 private:
  // The address a remote model gets for the picture; `upload` sends a local one to the image host.
  std::string modelAddress(const std::string& imageUrl, bool upload, std::optional<std::string>* uploaded,
                           const CancelToken& cancel);
  std::shared_ptr<const ScriptGenerator> providerFor(const std::string& functionId);
  std::optional<std::string> rememberedUpload(const std::string& imageUrl) const;
  void rememberUpload(const std::string& imageUrl, const std::string& uploaded);

  Scheduler& loop_;
  JobPool& pool_;
  TaskList& tasks_;
  EventBus& events_;
  const ImageServices& images_;
  RegenerationContext context_;
  mutable std::mutex uploadsMutex_;
  std::deque<std::pair<std::string, std::string>> uploads_;  // source address, the host's copy; newest last
  std::vector<std::string> running_;                          // render task ids (loop only)
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrin

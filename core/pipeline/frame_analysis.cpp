/*
 * Runs a prompt analysis of a shot's frames as a queued task. analyze() runs on the loop: it reads
 * the shot, chooses the model into a Plan, records the task in live_ under the shot id and posts
 * run() to the job pool. run() uploads the first frame and, if present, the end frame, asks the
 * model, and posts succeed() or fail() back to the loop. Each posted lambda holds a weak_ptr to
 * alive_, so work arriving after destruction does nothing. succeed() writes only while its task is
 * still the uncancelled live entry for that shot.
 */
#include "core/pipeline/frame_analysis.h"

#include <fmt/format.h>

#include "core/api_workflow/api_mapping_store.h"
#include "core/api_workflow/provider_factory.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/media/frame_composition.h"
#include "core/media/picture_loader.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/image_generation.h"
#include "core/pipeline/regeneration.h"
#include "core/pipeline/storyboard_store.h"
#include "core/project/settings_store.h"
#include "core/tasks/task_job.h"

namespace tavrin {

// What a job needs from the stores, read on the loop when it starts.
struct FrameAnalysis::Plan {
  std::string chapterId;
  std::string shotId;
  std::string startFrame;
  std::string endFrame;  // empty when the shot has none
  std::string videoPrompt;
  AnalysisModel model;
};

namespace {

constexpr const char* kReversePromptFunction = "reverse_prompt";

// An unset or empty id yields nullptr, so the caller falls through to its next choice.
const ApiConfig* analysisConfigWithId(const std::vector<ApiConfig>& configs, const std::optional<std::string>& id) {
  if (!id || id->empty()) return nullptr;
  for (const auto& c : configs)
    if (c.id == *id) return &c;
  return nullptr;
}

// Gives the sequence as task-name text: a string stays as is, and any other value is dumped as
// JSON, so 3 gives "3". A missing or null sequence gives "".
std::string analysisShotSequence(const json& shot) {
  auto it = shot.find("sequence");
  if (it == shot.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// An id that names no config counts as unset. So reverse "gone" with script "script" yields the
// script config. The placeholder sets only id, name and provider, leaving base URL and key empty.
std::optional<ApiConfig> analysisEndpoint(const std::vector<ApiConfig>& configs,
                                          const std::optional<std::string>& reversePromptConfigId,
                                          const std::optional<std::string>& scriptConfigId, bool reversePromptMapped) {
  if (const ApiConfig* c = analysisConfigWithId(configs, reversePromptConfigId)) return *c;
  if (const ApiConfig* c = analysisConfigWithId(configs, scriptConfigId)) return *c;
  if (!reversePromptMapped) return std::nullopt;
  ApiConfig managed;
  managed.id = "managed";
  managed.name = "API Designer Managed";
  managed.provider = "openai";
  return managed;
}

// The end-frame clause is added only when hasEndFrame, and the editor's prompt block only when it
// is non-empty. The closing instructions always end the text.
std::string analysisRequest(const std::string& videoPrompt, bool hasEndFrame) {
  std::string text = "请分析上传的图片（首帧";
  if (hasEndFrame) text += "和尾帧";
  text += "），并生成一段详细的视频生成提示词（Prompt）。\n";
  if (!videoPrompt.empty())
    text += "\n用户提供的原始简略提示词（仅供参考剧情内容，请将其扩写为详细的视频画面描述）：\n" + videoPrompt + "\n";
  text += "\n\n请只返回提示词内容，不要包含其他解释性文字。\n请用英文描述，因为大多数视频生成模型对英文支持更好。";
  return text;
}

FrameAnalysisContext frameAnalysisContext(const SettingsStore& settings, const ApiMappingStore& mappings,
                                          const ProviderFactory& providers) {
  // The lambda captures the three stores by reference, so they must outlive the context. Each call
  // rereads the settings and the mapping, so a change applies from the next analysis on.
  return FrameAnalysisContext{[&settings, &mappings, &providers]() -> AnalysisModel {
    const auto mapping = mappings.getMapping(kReversePromptFunction);
    const std::optional<ApiConfig> endpoint =
        analysisEndpoint(settings.apiConfigs(), settings.reversePromptConfigId(), settings.scriptConfigId(),
                         mapping && mapping->takesOver());
    // Reached when neither config id resolves and no workflow takes the function over.
    if (!endpoint) throw Error(kNoAnalysisEndpoint);
    return AnalysisModel{endpoint->name, endpoint->model, providers.getScriptProvider(*endpoint, kReversePromptFunction)};
  }};
}

FrameAnalysis::FrameAnalysis(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TaskList& tasks,
                             EventBus& events, const ImageServices& images, FrameAnalysisContext context)
    : loop_(loop),
      pool_(pool),
      storyboard_(storyboard),
      tasks_(tasks),
      events_(events),
      images_(images),
      context_(std::move(context)) {}

// alive_ dies with the object, so lambdas still queued on the pool or the loop skip their work.
FrameAnalysis::~FrameAnalysis() { cancelAll(); }

void FrameAnalysis::cancelAll() {
  // Entries stay in live_. liveTask and isLive ignore them once their token reads cancelled.
  for (auto& [shotId, live] : live_) tasks_.taskManager().cancel(live.taskId);
}

std::optional<std::string> FrameAnalysis::liveTask(const std::string& shotId) const {
  auto it = live_.find(shotId);
  // A cancelled entry counts as gone, so a new analysis for the shot can start at once, even
  // before the cancelled job has ended.
  if (it == live_.end() || it->second.token.cancelled()) return std::nullopt;
  return it->second.taskId;
}

bool FrameAnalysis::isLive(const std::string& shotId, const std::string& taskId) const {
  auto it = live_.find(shotId);
  // Both ids must match, so an older job for the shot that was replaced by a newer one cannot
  // pass.
  return it != live_.end() && it->second.taskId == taskId && !it->second.token.cancelled();
}

std::string FrameAnalysis::analyze(const FrameAnalysisRequest& request) {
  const json* shot = findShot(storyboard_, request.chapterId, request.shotId);
  if (!shot) throw Error("找不到分镜: " + request.shotId);
  Plan plan;
  plan.chapterId = request.chapterId;
  plan.shotId = request.shotId;
  plan.startFrame = textMember(*shot, "startFrameImageUrl");
  // startFrameImageUrl is preferred and imageUrl is the fallback; one of them must be non-empty.
  if (plan.startFrame.empty()) plan.startFrame = textMember(*shot, "imageUrl");
  if (plan.startFrame.empty()) throw Error("请先生成首帧图片");
  // Checked before the model is chosen, so a second press returns the running task without
  // rereading the settings or failing for want of a model.
  if (auto live = liveTask(request.shotId)) return *live;
  plan.endFrame = textMember(*shot, "endFrameImageUrl");
  plan.videoPrompt = request.videoPrompt;
  // A context without a function is treated as having no endpoint.
  if (!context_.model) throw Error(kNoAnalysisEndpoint);
  // The model is fixed here, so a settings change while the job runs does not affect it.
  plan.model = context_.model();

  auto job = std::make_shared<TaskJob>(
      tasks_, NewTask{request.shotId, fmt::format("分镜 #{} 反推提示词", analysisShotSequence(*shot)), "storyboard",
                      TaskKind::ReversePrompt, "正在反推提示词..."});
  // Replaces any cancelled entry for the shot. When the old job ends, isLive fails and fail()
  // leaves this entry alone because the task ids differ.
  live_[request.shotId] = Live{job->id(), job->token()};
  events_.notice("正在反推提示词...", "使用 " + plan.model.endpointName + " 接口");
  // The plan is moved into the closure, and the job's shared_ptr keeps the task alive until run
  // ends. run starts only if this object still exists when the pool picks the work up.
  pool_.post([this, life = std::weak_ptr<int>(alive_), job, plan = std::move(plan)] {
    if (life.lock()) run(job, plan);
  });
  return job->id();
}

// Called from the job thread, so each notice is posted to the loop instead of sent from here.
void FrameAnalysis::noticeOnLoop(std::string title, std::string text, std::string variant) {
  loop_.post([this, life = std::weak_ptr<int>(alive_), title = std::move(title), text = std::move(text),
              variant = std::move(variant)] {
    if (life.lock()) events_.notice(title, text, variant);
  });
}

// The frame as the image host's public address; a frame the host does not take goes to the
// model as a data: address, which it reads as well.
std::string FrameAnalysis::uploadFrame(const std::string& picture, const std::string& which,
                                       const CancelToken& cancel) const {
  PictureLoader loader(images_.scope, cancel);
  EncodedImage png;
  try {
    png = toPngDataUrl(json(picture), loader);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("无法读取图片: ") + e.what());
  }
  // Stops a cancel that came during encoding from starting an upload.
  cancel.throwIfCancelled();
  try {
    return images_.imageHost.uploadImage({"reverse_prompt_" + which + ".png", png.mimeType(), png.bytes()}, cancel);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::warn(fmt::format("[ReversePrompt] Upload of the {} frame failed, sending the picture itself: {}", which,
                          e.what()));
    return png.dataUrl();
  }
}

void FrameAnalysis::run(const std::shared_ptr<TaskJob>& job, const Plan& plan) {
  const CancelToken cancel = job->token();
  try {
    std::vector<std::string> images;
    noticeOnLoop("正在上传图片...", "正在上传首帧图片...");
    // The start frame is uploaded first, so it is always the model's first image.
    images.push_back(uploadFrame(plan.startFrame, "start", cancel));
    if (!plan.endFrame.empty()) {
      noticeOnLoop("正在上传图片...", "正在上传尾帧图片...");
      images.push_back(uploadFrame(plan.endFrame, "end", cancel));
    }
    // Last cancel check before the model call, which can be slow.
    cancel.throwIfCancelled();
    const std::string answer = plan.model.provider->generateScript(
        analysisRequest(plan.videoPrompt, !plan.endFrame.empty()), plan.model.model, cancel, images, std::nullopt);
    const std::string prompt = promptFromAnswer(answer);
    // An empty result fails the task, so the shot's earlier prompt stays as it was.
    if (prompt.empty()) throw Error("反推结果为空，请检查 LLM 返回");
    // job, plan and prompt are copied into the closure, because run's references end when it
    // returns.
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, prompt] {
      if (life.lock()) succeed(job, plan, prompt);
    });
  } catch (const std::exception& e) {
    // Any one of three signs makes the failure a cancel: the exception type, the token, or a
    // cancellation message from the client. A cancel is not logged as an error.
    const bool cancelled =
        dynamic_cast<const CancelledError*>(&e) || cancel.cancelled() || isCancellationMessage(e.what());
    if (!cancelled) log::error(std::string("[ReversePrompt] Reverse prompt failed: ") + e.what());
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, message = std::string(e.what()), cancelled] {
      if (life.lock()) fail(job, plan, message, cancelled);
    });
  }
}

// Runs on the loop. When the job is no longer live, fail() erases the shot's entry only if it
// still belongs to this job.
void FrameAnalysis::succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& prompt) {
  // An analysis cancelled while its answer was on its way writes nothing.
  if (!isLive(plan.shotId, job->id())) return fail(job, plan, "Cancelled", true);
  // Erased before writing so the shot can be analysed again straight away.
  live_.erase(plan.shotId);
  // If the shot was deleted meanwhile, the prompt is dropped but the task still completes.
  if (findShot(storyboard_, plan.chapterId, plan.shotId))
    storyboard_.updateShot(plan.chapterId, plan.shotId, {{"reverseVideoPrompt", prompt}});
  job->succeed({{"progress", 100}, {"currentStep", "反推完成"}});
  events_.notice("提示词反推成功", "已更新反推提示词。");
}

void FrameAnalysis::fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message,
                         bool cancelled) {
  // Only this job's own entry is removed, so a newer task for the same shot keeps running as live.
  if (auto it = live_.find(plan.shotId); it != live_.end() && it->second.taskId == job->id()) live_.erase(it);
  if (cancelled) {
    // A cancel is stored with the error "已取消" instead of the caught message, whatever that message
    // was.
    job->fail(CancelledError(), {}, json{{"error", "已取消"}});
    events_.notice("任务已取消", "反推提示词任务已取消");
  } else {
    job->fail(message);
    events_.notice("反推失败", message, "destructive");
  }
}

}  // namespace tavrin

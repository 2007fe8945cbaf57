/*
 * Runs a shot's video generation as a queued task. On the app loop, generate checks the shot, its
 * project and its first frame, picks the route, writes the editor's edits into the shot and fills
 * a Plan. It then registers the task in live_ and marks the shot generating before posting run to
 * the job pool. run loads the frames, calls the route, probes and saves the clip, then posts
 * succeed or fail back to the loop, where isCurrent decides whether the shot may still be changed.
 * Every posted callback holds a weak pointer to alive_ and does nothing once the object is gone.
 */
#include "core/pipeline/video_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "core/assets/media_registry.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/json_fields.h"
#include "core/base/local_media_url.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/media/frame_composition.h"
#include "core/media/media_probe.h"
#include "core/media/picture_loader.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/storyboard_store.h"
#include "core/pipeline/video_rules.h"
#include "core/tasks/task_job.h"
#include "core/tasks/task_manager.h"

namespace tavrin {

namespace fs = std::filesystem;

// Everything a job needs from the stores, read on the loop when it starts.
struct VideoJobs::Plan {
  std::string chapterId;
  std::string shotId;
  std::string sequence;
  std::string projectId;
  // A picture source as the shot names it; readFrame turns it into PNG bytes on the job thread.
  std::string firstFrame;
  std::string endFrame;  // empty when the shot has none
  VideoRequest request;  // without the frames, which the job reads
  VideoRoute route;
  VideoSetup setup;
};

namespace {

// A string sequence is kept as is and a number is dumped, so 3 becomes "3"; a missing or null
// sequence gives empty text.
std::string shotSequenceText(const json& shot) {
  auto it = shot.find("sequence");
  if (it == shot.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The shot's `duration` in seconds: a number, or a number written as text; else 5.
double shotDurationOr5(const json& shot) {
  auto it = shot.find("duration");
  if (it != shot.end() && it->is_number()) return it->get<double>();
  if (it != shot.end() && it->is_string()) {
    const std::string& text = it->get_ref<const std::string&>();
    char* end = nullptr;
    // strtod reads a leading number, so "7.5s" gives 7.5. Text like "abc", or empty text, consumes
    // nothing and falls through to 5.
    const double value = std::strtod(text.c_str(), &end);
    if (end != text.c_str()) return value;
  }
  return 5;
}

std::optional<std::string> nonEmptyText(const json& shot, const char* name) {
  std::string text = textMember(shot, name);
  if (text.empty()) return std::nullopt;
  return text;
}

// The extension a kept clip gets: the server's own when it names a clip format, else mp4.
std::string clipExtension(const std::string& fileName) {
  // "take.MOV" gives "mov" after lowering. "take.gif", a name with no dot, or an empty name gives
  // "mp4".
  const auto dot = fileName.rfind('.');
  if (dot == std::string::npos) return "mp4";
  std::string ext = fileName.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* known : {"mp4", "webm", "mov", "mkv", "m4v"})
    if (ext == known) return ext;
  return "mp4";
}

std::string readFrame(PictureLoader& loader, const std::string& source, const char* which) {
  // A cancellation passes through unchanged so that run can tell it from a failure; any other
  // error is rewrapped with the name of the frame that failed.
  try {
    return toPngDataUrl(loader.load(json(source))).bytes();
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(fmt::format("无法读取{}图片: {}", which, e.what()));
  }
}

}  // namespace

std::string videoFirstFrame(const json& shot) {
  std::string first = textMember(shot, "startFrameImageUrl");
  return first.empty() ? textMember(shot, "imageUrl") : first;
}

std::string videoPromptOf(const json& shot) {
  if (auto reverse = nonEmptyText(shot, "reverseVideoPrompt")) return *reverse;
  if (auto prompt = nonEmptyText(shot, "videoPrompt")) return *prompt;
  return textMember(shot, "description") + " " + textMember(shot, "startFramePrompt");
}

VideoJobs::VideoJobs(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TaskList& tasks, EventBus& events,
                     const ImageServices& services, VideoJobContext context)
    : loop_(loop),
      pool_(pool),
      storyboard_(storyboard),
      tasks_(tasks),
      manager_(tasks.taskManager()),
      events_(events),
      services_(services),
      context_(std::move(context)) {}

// Cancelling here makes each running job end, and their later callbacks find alive_ gone and are
// dropped.
VideoJobs::~VideoJobs() { cancelAll(); }

void VideoJobs::cancelAll() {
  for (auto& [shotId, live] : live_) manager_.cancel(live.taskId);
}

std::optional<std::string> VideoJobs::liveTask(const std::string& shotId) const {
  auto it = live_.find(shotId);
  // An entry whose token is cancelled no longer counts as live, even before fail has erased it.
  if (it == live_.end() || it->second.token.cancelled()) return std::nullopt;
  return it->second.taskId;
}

std::string VideoJobs::generate(const VideoGeneration& g) {
  const json* shot = findShot(storyboard_, g.chapterId, g.shotId);
  if (!shot) throw Error("找不到分镜: " + g.shotId);
  // A second request while the shot's job runs hands back that task's id and changes nothing.
  if (auto live = liveTask(g.shotId)) return *live;
  auto project = context_.projectOfChapter ? context_.projectOfChapter(g.chapterId) : std::nullopt;
  if (!project) throw Error("找不到分镜所在的项目");
  if (videoFirstFrame(*shot).empty()) {
    log::warn("Shot or base image missing");
    throw Error("请先生成首帧图片");
  }

  Plan plan;
  // Without readSetup the setup is empty, and chooseVideoRoute throws because it has neither
  // mappings nor endpoints.
  plan.setup = context_.readSetup ? context_.readSetup() : VideoSetup{};
  plan.setup.project = *project;
  // The route is settled before any edits are written, so a failed choice also leaves the shot's
  // prompt untouched.
  plan.route = chooseVideoRoute(plan.setup, g.configId);  // throws: nothing started

  // The editor's values become the shot's before the job reads it.
  json edits = json::object();
  if (g.prompt) edits["videoPrompt"] = *g.prompt;
  if (g.negativePrompt) edits["negativePrompt"] = *g.negativePrompt;
  if (g.duration) edits["duration"] = *g.duration;
  if (!edits.empty()) {
    storyboard_.updateShot(g.chapterId, g.shotId, edits);
    // The shot is looked up again so that the plan below reads the values just written.
    shot = findShot(storyboard_, g.chapterId, g.shotId);
    if (!shot) throw Error("找不到分镜: " + g.shotId);
  }

  plan.chapterId = g.chapterId;
  plan.shotId = g.shotId;
  plan.sequence = shotSequenceText(*shot);
  plan.projectId = project->id;
  plan.firstFrame = videoFirstFrame(*shot);
  plan.endFrame = textMember(*shot, "endFrameImageUrl");
  VideoRequest& r = plan.request;
  r.text = videoPromptOf(*shot);
  r.negativePrompt = nonEmptyText(*shot, "negativePrompt");
  r.duration = shotDurationOr5(*shot);
  // The workflow is the call's, else the storyboard's videoWorkflowId, else the built-in LTX
  // first-frame one when both are empty.
  std::string workflowId = g.workflowId.value_or("");
  if (workflowId.empty()) workflowId = storyboard_.videoWorkflowId();
  r.workflowId = workflowId.empty() ? kLtxFirstFrameId : workflowId;
  r.aspectRatio = project->aspectRatio.empty() ? "16:9" : project->aspectRatio;
  r.configId = g.configId;

  auto job = std::make_shared<TaskJob>(
      tasks_, NewTask{g.shotId, fmt::format("分镜 #{} 视频生成", plan.sequence), "video", TaskKind::Video, "正在初始化..."});
  r.taskId = job->id();
  // The entry is made before the job is posted, so a second generate for the same shot sees it at
  // once.
  live_[g.shotId] = Live{job->id(), job->token()};
  // currentTaskId ties the shot to this task; isCurrent and fail later compare it with the job's
  // id.
  storyboard_.updateShot(g.chapterId, g.shotId, {{"videoStatus", "generating"}, {"currentTaskId", job->id()}});
  log::info(fmt::format("[VideoGeneration] 开始生成分镜 #{} 的视频 (工作流 {})", plan.sequence, r.workflowId));
  // The plan is moved into the job. The weak pointer keeps a job that starts after destruction
  // from touching this object.
  pool_.post([this, life = std::weak_ptr<int>(alive_), job, plan = std::move(plan)] {
    if (life.lock()) run(job, plan);
  });
  return job->id();
}

bool VideoJobs::cancel(const std::string& chapterId, const std::string& shotId) {
  const std::optional<std::string> taskId = liveTask(shotId);
  const json* shot = findShot(storyboard_, chapterId, shotId);
  // A shot still shown as generating is reset to failed even when none of its jobs is live; the
  // call then returns false.
  if (shot && (taskId || textMember(*shot, "videoStatus") == "generating"))
    storyboard_.updateShot(chapterId, shotId, {{"videoStatus", "failed"}, {"currentTaskId", nullptr}});
  if (!taskId) return false;
  tasks_.cancelTask(*taskId);
  events_.notice("已停止等待", "视频生成状态已重置");
  return true;
}

std::string VideoJobs::restoreHistory(const std::string& chapterId, const std::string& shotId, const std::string& url) {
  auto inHistory = [&] {
    const json* shot = findShot(storyboard_, chapterId, shotId);
    if (!shot) throw Error("找不到分镜: " + shotId);
    auto it = shot->find("videoHistory");
    return it != shot->end() && it->is_array() && std::find(it->begin(), it->end(), json(url)) != it->end();
  };
  // The history is checked on the loop before probing and again before writing, because the shot
  // may change in between.
  if (!invokeOnLoop(loop_, inHistory)) throw Error("该视频不在历史记录中");
  // Only a clip of the project's own folders is measured; an address stays as it is.
  double seconds = 0;
  // Only local asset addresses are probed. For any other address, and for a clip that is not a
  // video, seconds stays 0.
  if (url.rfind("http://asset.localhost/", 0) == 0) {
    const MediaProbe probe = probeMedia(pathFromLocalMediaUrl(url));
    if (probe.isVideo()) seconds = probe.durationSeconds;
    else log::warn("[VideoGeneration] cannot measure the restored clip: " + probe.error);
  }
  invokeOnLoop(loop_, [&] {
    if (!inHistory()) throw Error("该视频不在历史记录中");
    json changes = {{"videoUrl", url}};
    if (auto corrected = correctedShotDuration(*findShot(storyboard_, chapterId, shotId), seconds))
      changes["duration"] = *corrected;
    storyboard_.updateShot(chapterId, shotId, changes);
  });
  return url;
}

void VideoJobs::run(const std::shared_ptr<TaskJob>& job, const Plan& plan) {
  const CancelToken cancel = job->token();
  fs::path staging;
  try {
    job->step("正在读取首帧...");
    PictureLoader loader(services_.scope, cancel);
    VideoRequest request = plan.request;
    request.frontPng = readFrame(loader, plan.firstFrame, "首帧");
    if (!plan.endFrame.empty()) request.backPng = readFrame(loader, plan.endFrame, "尾帧");
    cancel.throwIfCancelled();

    job->step("正在生成视频...");
    // Only the ComfyUI route writes into a staging file; the other routes hand back bytes or an
    // address, which are saved below.
    if (plan.route.kind == VideoRoute::Kind::comfyui)
      staging = services_.media.stagingFile(plan.projectId, MediaKind::video);
    auto life = std::weak_ptr<int>(alive_);
    // Step texts go straight to the task. Each percent goes to the task on this thread and is also
    // posted to the loop for the storyboard's progress.
    VideoRouteContext context{services_, plan.setup, cancel, [job](const std::string& text) { job->step(text); },
                              [this, life, job](int percent) {
                                job->progress(percent);
                                loop_.post([this, life, percent] {
                                  if (life.lock()) showProgress(percent);
                                });
                              }};
    RoutedClip clip = runVideoRoute(plan.route, request, context, context_.findWorkflow, staging);
    // Checked again so that a cancel arriving during the route does not save the clip.
    cancel.throwIfCancelled();

    job->step("正在保存视频...");
    double seconds = 0;
    const std::string serverName = clip.fileName;
    // Every saved clip must probe as a video. seconds is filled in so succeed can correct the
    // shot's duration, and the error names the server's file when the server gave one.
    MediaCheck check = [&seconds, serverName](const fs::path& file) {
      const MediaProbe probe = probeMedia(file);
      if (!probe.isVideo()) {
        log::error("[VideoGeneration] the clip is not a playable video: " +
                   (probe.playable() ? std::string("no video stream") : probe.error));
        throw Error("生成结果不是可播放的视频" + (serverName.empty() ? std::string() : " (" + serverName + ")"));
      }
      seconds = probe.durationSeconds;
    };
    const std::string extension = clipExtension(serverName);
    SavedMedia saved;
    if (clip.written) {
      saved = services_.media.keepChecked(plan.projectId, staging, MediaKind::video, check, std::nullopt, extension);
      // Cleared so that the catch below does not delete the kept file if a later step throws.
      staging.clear();
    } else {
      if (!clip.source) throw Error("视频生成失败：没有返回视频");
      saved = services_.media.saveChecked(plan.projectId, clip.source->clip, MediaKind::video, check, std::nullopt,
                                          extension, cancel);
    }
    loop_.post([this, life, job, plan, url = saved.url, seconds] {
      if (life.lock()) succeed(job, plan, url, seconds);
    });
  } catch (const std::exception& e) {
    // The staging file is removed on any failure; passing the error code keeps a failed removal
    // from throwing.
    std::error_code ec;
    if (!staging.empty()) fs::remove(staging, ec);
    // A failure counts as a cancel by its type, by the token, or by a message that
    // isCancellationMessage recognises; cancels are not logged as errors.
    const bool cancelled =
        dynamic_cast<const CancelledError*>(&e) || cancel.cancelled() || isCancellationMessage(e.what());
    if (!cancelled) log::error(std::string("Video generation failed: ") + e.what());
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, message = std::string(e.what()), cancelled] {
      if (life.lock()) fail(job, plan, message, cancelled);
    });
  }
}

bool VideoJobs::isCurrent(const Plan& plan, const std::string& taskId) const {
  auto it = live_.find(plan.shotId);
  // Current means this task is still the shot's live entry, its token is not cancelled, and the
  // shot's currentTaskId names it.
  if (it == live_.end() || it->second.taskId != taskId || it->second.token.cancelled()) return false;
  const json* shot = findShot(storyboard_, plan.chapterId, plan.shotId);
  return shot && textMember(*shot, "currentTaskId") == taskId;
}

void VideoJobs::showProgress(int percent) {
  // One value for the whole storyboard screen; a storyboard generation's own progress wins.
  if (!storyboard_.isGenerating()) storyboard_.setGenerationProgress(percent);
}

void VideoJobs::succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& url, double seconds) {
  // A job cancelled or superseded while its clip was on its way must not land over what came
  // after it; the clip stays in the resource library.
  if (!isCurrent(plan, job->id())) return fail(job, plan, "Cancelled", true);
  live_.erase(plan.shotId);
  showProgress(0);
  if (const json* shot = findShot(storyboard_, plan.chapterId, plan.shotId)) {
    // The new address goes first and the earlier entries follow in their order, so the history
    // reads newest first.
    json history = json::array({url});
    if (auto it = shot->find("videoHistory"); it != shot->end() && it->is_array())
      for (const auto& entry : *it) history.push_back(entry);
    json changes = {{"videoStatus", "completed"},
                    {"videoUrl", url},
                    {"videoHistory", std::move(history)},
                    {"currentTaskId", nullptr},
                    {"videoError", nullptr}};
    if (auto corrected = correctedShotDuration(*shot, seconds)) changes["duration"] = *corrected;
    storyboard_.updateShot(plan.chapterId, plan.shotId, changes);
  }
  job->succeed({{"progress", 100}, {"currentStep", "生成完成"}, {"resultUrl", url}});
}

void VideoJobs::fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message,
                     bool cancelled) {
  // A newer job may already hold the shot's entry, so only this job's own entry is erased.
  if (auto it = live_.find(plan.shotId); it != live_.end() && it->second.taskId == job->id()) live_.erase(it);
  showProgress(0);
  // The shot is this job's to mark while it still names the job, or names none and no newer
  // job runs (the stop button already took the task off the shot).
  if (const json* shot = findShot(storyboard_, plan.chapterId, plan.shotId)) {
    const std::string current = textMember(*shot, "currentTaskId");
    // A shot naming another task is left alone, so a newer job's status and error survive this
    // one's failure.
    const bool ours = current == job->id() || (!shot->contains("currentTaskId") && !liveTask(plan.shotId));
    if (ours) {
      const std::string shown = cancelled ? "已取消" : message.empty() ? "生成失败" : message;
      storyboard_.updateShot(plan.chapterId, plan.shotId,
                             {{"videoStatus", "failed"}, {"videoError", shown}, {"currentTaskId", nullptr}});
    }
  }
  // A cancel ends the task as cancelled with no notice; only real failures raise the destructive
  // notice below.
  if (cancelled) {
    job->fail(CancelledError(), {}, json{{"error", "已取消"}, {"currentStep", "已取消"}});
    return;
  }
  job->fail(message, {{"currentStep", "生成失败"}});
  events_.notice("视频生成失败", fmt::format("分镜 #{}: {}", plan.sequence, message.empty() ? "未知错误" : message),
                 "destructive");
}

}  // namespace tavrin

/*
 * Runs voice jobs on the app loop. generateLine and runNextBatchLine build a Line holding the
 * reduced text, the speaker's reference recording, the emotion values, the endpoint and any
 * workflow. start hands that Line to generateDialogueAudio on the job pool and posts the result or
 * error back to the loop, where succeed or fail updates the shot, the task and the timeline clip.
 * Console lines are kept per shot in liveLines_, while the chapter batch lives in one Batch and
 * voices its entries strictly one at a time, each ending line advancing it through batchLineEnded.
 * Callbacks hold a weak copy of alive_ and drop their work once the object is gone.
 */
#include "core/pipeline/audio_jobs.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/base/utf8.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/storyboard_store.h"
#include "core/tasks/task_job.h"
#include "core/tasks/task_manager.h"
#include "core/timeline/timeline_store.h"

namespace tavrin {

namespace {

// Used both when console text reduces to nothing and when a batch shot's dialogue does.
constexpr const char* kEmptyLine = "对白内容为空";
// Clip length when the result's duration is 0, meaning it could not be measured.
constexpr double kFallbackClipSeconds = 5;

// Linear search with the first match winning on duplicate ids. The pointer points into
// `characters`, so that json must outlive it, and a non-array gives null.
const json* characterWithId(const json& characters, const std::string& id) {
  if (!characters.is_array()) return nullptr;
  for (const json& c : characters)
    if (c.is_object() && textMember(c, "id") == id) return &c;
  return nullptr;
}

// The track for the clip: the chosen one when it is an audio track, else the first audio track.
const Track* audioTrack(const TimelineStore& timeline, const std::optional<std::string>& chosen) {
  // A chosen id that is missing or names a non-audio track falls through to the first audio track.
  if (chosen)
    if (const Track* t = timeline.findTrack(*chosen); t && t->type == "audio") return t;
  for (const TrackPtr& t : timeline.tracks())
    if (t && t->type == "audio") return t.get();
  return nullptr;
}

// All weight on the eighth slot, which is Neutral in the order defaultEmotionInputNames gives.
EmotionValues batchDefaultEmotion() { return {0, 0, 0, 0, 0, 0, 0, 1}; }

}  // namespace

AudioJobs::AudioJobs(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TimelineStore& timeline,
                     TaskList& tasks, EventBus& events, AudioBatchStore& batch, AudioServices services,
                     AudioJobContext context)
    : loop_(loop),
      pool_(pool),
      storyboard_(storyboard),
      timeline_(timeline),
      tasks_(tasks),
      manager_(tasks.taskManager()),
      events_(events),
      batchStore_(batch),
      services_(std::move(services)),
      context_(std::move(context)) {}

AudioJobs::~AudioJobs() {
  // Cancelling lets running jobs stop early. Their later results see alive_ expired and are
  // dropped.
  cancelAll();
  if (hideTimer_) loop_.cancel(hideTimer_);
}

void AudioJobs::cancelAll() {
  // Setting stopped first keeps the current line's ending from starting another line. liveLines_
  // entries are erased only when fail later runs for them.
  if (batch_) {
    batch_->stopped = true;
    if (!batch_->currentTask.empty()) manager_.cancel(batch_->currentTask);
  }
  for (const auto& [shot, task] : liveLines_) manager_.cancel(task);
}

std::optional<ApiConfig> AudioJobs::endpoint(const std::optional<std::string>& configId) const {
  // An explicit configId wins over the default id. A missing callback or an id with no matching
  // config gives nullopt, which generateLine turns into the settings error.
  const std::optional<std::string> id = configId ? configId : context_.defaultEndpointId ? context_.defaultEndpointId() : std::nullopt;
  if (!id || !context_.endpoints) return std::nullopt;
  for (const ApiConfig& c : context_.endpoints())
    if (c.id == *id) return c;
  return std::nullopt;
}

std::string AudioJobs::generateLine(const AudioLineRequest& request) {
  const std::string line = speakableLine(request.text);
  // Checks run in this order, so the empty-text and missing-shot errors come before the per-shot
  // dedupe.
  if (line.empty()) throw Error(kEmptyLine);
  const json* shot = findShot(storyboard_, request.chapterId, request.shotId);
  if (!shot) throw Error("找不到分镜: " + request.shotId);
  // A line already running for the shot returns its task id, even when this request's text,
  // speaker or emotion differ.
  if (auto live = liveLines_.find(request.shotId); live != liveLines_.end()) return live->second;
  const auto projectId = context_.projectOfChapter ? context_.projectOfChapter(request.chapterId) : std::nullopt;
  if (!projectId) throw Error("找不到分镜所在的项目");

  Line job;
  job.chapterId = request.chapterId;
  job.shotId = request.shotId;
  job.projectId = *projectId;
  job.text = line;
  job.trackId = request.trackId;
  job.setup.projectId = *projectId;
  job.setup.endpoint = endpoint(request.configId);
  if (!job.setup.endpoint) throw Error("请在设置中配置 ComfyUI API");
  // An empty id or "default" means the built-in graph. An id that matches no workflow also leaves
  // the built-in graph in place, and among duplicate ids the last match wins.
  if (request.workflowId && !request.workflowId->empty() && *request.workflowId != "default" &&
      context_.audioWorkflows) {
    for (MappedWorkflow& w : context_.audioWorkflows())
      if (w.id == *request.workflowId) job.setup.workflow = std::move(w);
  }
  const json characters = context_.characters ? context_.characters(*projectId) : json::array();
  // An explicit characterId that is not found gives no speaker, so the reference recording is
  // empty.
  const json* speaker = request.characterId ? characterWithId(characters, *request.characterId)
                                            : defaultSpeaker(*shot, characters, true);
  job.request.text = line;
  job.request.characterAudioUrl = speaker ? textMember(*speaker, "audioUrl") : "";
  job.request.values = clampEmotion(request.values);
  job.request.preset = request.preset;
  // Checked before anything is written, so this error leaves the shot's status untouched.
  if (needsReference(job.setup.workflow) && job.request.characterAudioUrl.empty()) throw Error(kNeedsReferenceMessage);

  storyboard_.updateShot(request.chapterId, request.shotId, {{"audioStatus", "generating"}});
  events_.notice("开始生成语音", "任务已在后台运行，请稍候...");
  auto task = std::make_shared<TaskJob>(
      tasks_, NewTask{request.shotId, "语音: " + shortLabel(line, 10), "audio", TaskKind::Audio, "Generating Audio"});
  // Registered before start so that a repeat request meanwhile returns this id.
  liveLines_[request.shotId] = task->id();
  job.request.taskId = task->id();
  start(task, std::move(job));
  return task->id();
}

void AudioJobs::start(const std::shared_ptr<TaskJob>& job, Line line) {
  pool_.post([this, life = std::weak_ptr<int>(alive_), job, line = std::move(line)] {
    // A job the pool reaches after the object is gone does nothing.
    if (!life.lock()) return;
    try {
      AudioResult result = generateDialogueAudio(line.request, line.setup, services_, job->token());
      // The result crosses back to the loop, and every store write happens there, never on the
      // pool thread.
      loop_.post([this, life, job, line, result = std::move(result)] {
        if (life.lock()) succeed(job, line, result);
      });
    } catch (const std::exception& e) {
      // Any error after the token was cancelled counts as a cancel, for example a network error
      // thrown while the prompt was being taken off the server.
      const bool cancelled = dynamic_cast<const CancelledError*>(&e) || job->token().cancelled();
      loop_.post([this, life, job, line, message = std::string(e.what()), cancelled] {
        if (life.lock()) fail(job, line, message, cancelled);
      });
    }
  });
}

bool AudioJobs::placeClip(const Line& line, const AudioResult& result) {
  // Only the timeline of the job's own project, while it is open (and so written).
  if (timeline_.loadedProjectId() != line.projectId) return false;
  if (context_.currentProjectId && context_.currentProjectId() != line.projectId) return false;
  const Track* track = audioTrack(timeline_, line.trackId);
  if (!track) return false;
  // For example, a measured 0 gives a 5-second clip.
  const double duration = result.duration > 0 ? result.duration : kFallbackClipSeconds;
  const std::string name = shortLabel(line.text, 15);
  // The shot's first clip on the track is updated in place with a new source, duration and name,
  // and it keeps its start time.
  for (const ClipPtr& c : track->clips) {
    if (c && c->shotId == line.shotId) {
      timeline_.updateClip(track->id, c->id, {{"src", result.audioUrl}, {"duration", duration}, {"name", name}});
      return true;
    }
  }
  // A new clip starts at the furthest end on the track. Clips ending at 3 and 7.5 give a start of
  // 7.5, and an empty track gives 0.
  double end = 0;
  for (const ClipPtr& c : track->clips)
    if (c) end = std::max(end, c->end());
  Clip clip;
  clip.name = name;
  clip.startTime = end;
  clip.duration = duration;
  clip.type = "audio";
  clip.color = trackTypeColor("audio");
  clip.src = result.audioUrl;
  clip.shotId = line.shotId;
  // An empty id from addClip means the clip was not placed.
  return !timeline_.addClip(track->id, std::move(clip)).empty();
}

void AudioJobs::succeed(const std::shared_ptr<TaskJob>& job, const Line& line, const AudioResult& result) {
  // Batch lines are never in liveLines_, and erasing here could drop a console line running for
  // the same shot.
  if (!line.fromBatch) liveLines_.erase(line.shotId);
  // A task cancelled while its file was on the way writes nothing over the shot.
  if (job->token().cancelled()) return fail(job, line, "Cancelled", true);
  json changes = {{"audioUrl", result.audioUrl}, {"audioStatus", "completed"}, {"audioDuration", result.duration}};
  // Console lines also write back the dialogue and emotion so the console reopens with them. Batch
  // lines set only the audio fields.
  if (!line.fromBatch) {
    changes["dialogue"] = line.text;
    json emotion = {{"values", emotionJson(line.request.values.value_or(defaultEmotionVector()))}};
    if (line.request.preset) emotion["preset"] = *line.request.preset;
    changes["audioEmotion"] = std::move(emotion);
  }
  // The shot may have been deleted while the job ran. Then only the task and the clip are updated.
  if (findShot(storyboard_, line.chapterId, line.shotId)) storyboard_.updateShot(line.chapterId, line.shotId, changes);
  job->succeed({{"progress", 100}, {"resultUrl", result.audioUrl}, {"endTime", loop_.clock().nowMs()}});
  const bool placed = placeClip(line, result);
  // A batch line raises no notice of its own and moves the batch on.
  if (line.fromBatch) return batchLineEnded(true);
  events_.notice("语音生成成功", placed ? "已追加到时间轴末尾" : "");
}

void AudioJobs::fail(const std::shared_ptr<TaskJob>& job, const Line& line, const std::string& message,
                     bool cancelled) {
  const int64_t now = loop_.clock().nowMs();
  // Batch failures leave the shot's audioStatus and liveLines_ alone and only end the task and
  // advance the batch.
  if (line.fromBatch) {
    log::error("Failed to generate audio for shot " + line.shotId + ": " + message);
    if (cancelled) job->fail(CancelledError(), {}, json{{"error", "已取消"}, {"endTime", now}});
    else job->fail(message, {{"endTime", now}});
    return batchLineEnded(false);
  }
  // Erased so the next request for the shot starts a new job.
  liveLines_.erase(line.shotId);
  log::error("Audio generation failed: " + message);
  // Only the status changes, and audioUrl keeps the shot's earlier audio.
  if (findShot(storyboard_, line.chapterId, line.shotId))
    storyboard_.updateShot(line.chapterId, line.shotId, {{"audioStatus", "failed"}});
  if (cancelled) {
    job->fail(CancelledError(), {}, json{{"error", "已取消"}, {"endTime", now}});
    events_.notice("任务已取消");
  } else {
    job->fail(message, {{"endTime", now}});
    events_.notice("语音生成失败", message, "destructive");
  }
}

int AudioJobs::generateChapter(const std::string& chapterId) {
  // Only one batch runs at a time.
  if (batch_) throw Error("批量生成正在进行中");
  const auto projectId = context_.projectOfChapter ? context_.projectOfChapter(chapterId) : std::nullopt;
  if (!projectId) throw Error("找不到章节所在的项目");
  std::vector<AudioBatchStore::Entry> entries;
  for (const json& shot : storyboard_.chapterShots(chapterId)) {
    const std::string dialogue = textMember(shot, "dialogue");
    // Shots with blank dialogue are skipped. The entry label is the head of the dialogue.
    if (utf8Trim(dialogue).empty()) continue;
    entries.push_back({textMember(shot, "id"), std::string(utf8Head(dialogue, 20)), AudioBatchStore::EntryState::waiting});
  }
  if (entries.empty()) throw Error("本章节没有检测到对白");
  // Each line places a clip, so the project's timeline must be loaded and open with an audio track
  // before the batch starts.
  const bool ownTimeline = timeline_.loadedProjectId() == *projectId &&
                           (!context_.currentProjectId || context_.currentProjectId() == *projectId);
  if (!ownTimeline || !audioTrack(timeline_, std::nullopt)) throw Error("未找到音频轨道");
  // The previous batch's hide timer is cancelled so it cannot hide this new panel.
  if (hideTimer_) {
    loop_.cancel(hideTimer_);
    hideTimer_ = 0;
  }
  const int total = static_cast<int>(entries.size());
  batchStore_.begin(chapterId, std::move(entries));
  batch_ = Batch{chapterId, *projectId};
  runNextBatchLine();
  return total;
}

bool AudioJobs::cancelChapter() {
  if (!batch_) return false;
  batch_->stopped = true;
  if (!batch_->currentTask.empty()) manager_.cancel(batch_->currentTask);
  return true;
}

void AudioJobs::runNextBatchLine() {
  // Each call either starts one line or fails one at once. The instant fail goes through
  // batchLineEnded, which calls back into this method for the next entry.
  while (batch_ && !batch_->stopped && batch_->next < batchStore_.entries().size()) {
    const size_t index = batch_->next;
    const std::string shotId = batchStore_.entries()[index].shotId;
    batchStore_.setState(index, AudioBatchStore::EntryState::running);
    const json* shot = findShot(storyboard_, batch_->chapterId, shotId);
    const std::string dialogue = shot ? textMember(*shot, "dialogue") : "";
    auto task = std::make_shared<TaskJob>(tasks_, NewTask{shotId, "批量语音: " + shortLabel(utf8Trim(dialogue), 10),
                                                          "audio", TaskKind::Audio, "Batch Generating"});
    batch_->currentTask = task->id();
    Line line;
    line.chapterId = batch_->chapterId;
    line.shotId = shotId;
    line.projectId = batch_->projectId;
    line.text = speakableLine(dialogue);
    line.fromBatch = true;
    line.setup.projectId = batch_->projectId;
    // Batch lines always use the default endpoint and the built-in graph. A missing endpoint shows
    // up as each line's generation error.
    line.setup.endpoint = endpoint(std::nullopt);
    const json characters = context_.characters ? context_.characters(batch_->projectId) : json::array();
    const json* speaker = shot ? defaultSpeaker(*shot, characters, true) : nullptr;
    line.request.text = line.text;
    line.request.characterAudioUrl = speaker ? textMember(*speaker, "audioUrl") : "";
    // Uses the shot's stored emotion, else the neutral default, and clamps the result.
    line.request.values = clampEmotion(shot ? storedEmotion(*shot).value_or(batchDefaultEmotion()) : batchDefaultEmotion());
    line.request.taskId = task->id();
    // A line with nothing to speak is never sent.
    const std::string problem = !shot ? "找不到分镜: " + shotId : line.text.empty() ? kEmptyLine : "";
    if (!problem.empty()) {
      // fail runs synchronously on the loop and reaches batchLineEnded, which starts the next
      // entry.
      fail(task, line, problem, false);  // moves on to the next entry
      return;
    }
    start(task, std::move(line));
    return;
  }
  if (batch_) finishBatch();
}

void AudioJobs::batchLineEnded(bool ok) {
  if (!batch_) return;
  // next is the entry that just ended, which holds because only one line runs at a time.
  const size_t index = batch_->next;
  batchStore_.setState(index, ok ? AudioBatchStore::EntryState::done : AudioBatchStore::EntryState::failed);
  (ok ? batch_->succeeded : batch_->failed)++;
  batch_->next = index + 1;
  batch_->currentTask.clear();
  runNextBatchLine();
}

void AudioJobs::finishBatch() {
  // Copied before the reset so the counts survive, and the hide callback sees batch_ empty.
  const Batch batch = *batch_;
  batch_.reset();
  int failed = batch.failed;
  // Lines a stopped batch never reached count as not voiced.
  for (size_t i = batch.next; i < batchStore_.entries().size(); ++i) {
    batchStore_.setState(i, AudioBatchStore::EntryState::failed);
    ++failed;
  }
  batchStore_.end();
  events_.notice(batch.stopped ? "批量生成已停止" : "批量生成完成",
                 fmt::format("成功: {}, 失败: {}", batch.succeeded, failed));
  // Hides the panel only if no new batch began within kBatchLinger.
  hideTimer_ = loop_.postAfter(kBatchLinger, [this, life = std::weak_ptr<int>(alive_)] {
    if (!life.lock()) return;
    hideTimer_ = 0;
    if (!batch_) batchStore_.hide();
  });
}

json AudioJobs::console(const std::string& chapterId, const std::string& shotId) const {
  const json* shot = findShot(storyboard_, chapterId, shotId);
  // A missing project yields an empty character list rather than an error.
  if (!shot) throw Error("找不到分镜: " + shotId);
  const auto projectId = context_.projectOfChapter ? context_.projectOfChapter(chapterId) : std::nullopt;
  const json characters = projectId && context_.characters ? context_.characters(*projectId) : json::array();
  const std::optional<EmotionValues> stored = storedEmotion(*shot);
  // With no stored emotion, all-zero values are shown under kDefaultPreset.
  const EmotionValues values = stored.value_or(EmotionValues{});
  const std::string preset = stored ? presetOf(*stored) : kDefaultPreset;
  const std::string text = textMember(*shot, "dialogue");
  const json* speaker = defaultSpeaker(*shot, characters, true);
  const std::string audioUrl = textMember(*shot, "audioUrl");
  // speakable tells the console whether generateLine would accept this text.
  return {{"text", text},
          {"emotion", {{"values", emotionJson(values)}, {"preset", preset}}},
          {"preset", preset},
          {"speakerId", speaker ? json(textMember(*speaker, "id")) : json()},
          {"audioUrl", audioUrl.empty() ? json() : json(audioUrl)},
          {"speakable", !speakableLine(text).empty()}};
}

json AudioJobs::options() const {
  // Only comfyui endpoints are listed, though endpoint() matches any configured id.
  json servers = json::array();
  if (context_.endpoints)
    for (const ApiConfig& c : context_.endpoints())
      if (c.provider == "comfyui") servers.push_back({{"id", c.id}, {"name", c.name}, {"baseUrl", c.baseUrl}});
  const auto defaultId = context_.defaultEndpointId ? context_.defaultEndpointId() : std::nullopt;
  json workflows = json::array();
  if (context_.audioWorkflows)
    for (const MappedWorkflow& w : context_.audioWorkflows()) workflows.push_back({{"id", w.id}, {"name", w.name}});
  const auto projectId = context_.currentProjectId ? context_.currentProjectId() : std::nullopt;
  json tracks = json::array();
  // Tracks are listed only when the open project's timeline is loaded. Unnamed tracks are numbered
  // among audio tracks only, so an unnamed second audio track shows as 音频轨道 2.
  if (projectId && timeline_.loadedProjectId() == projectId) {
    int number = 0;
    for (const TrackPtr& t : timeline_.tracks()) {
      if (!t || t->type != "audio") continue;
      ++number;
      tracks.push_back({{"id", t->id}, {"name", t->name.empty() ? fmt::format("音频轨道 {}", number) : t->name}});
    }
  }
  json characters = json::array();
  const json list = projectId && context_.characters ? context_.characters(*projectId) : json::array();
  // Non-object entries are skipped. hasVoice is true when the character has a non-empty audioUrl.
  if (list.is_array())
    for (const json& c : list) {
      if (!c.is_object()) continue;
      const std::string image = textMember(c, "imageUrl");
      characters.push_back({{"id", textMember(c, "id")},
                            {"name", textMember(c, "name")},
                            {"imageUrl", image.empty() ? json() : json(image)},
                            {"hasVoice", !textMember(c, "audioUrl").empty()}});
    }
  json presets = json::array();
  for (const EmotionPreset& p : emotionPresets()) presets.push_back({{"name", p.name}, {"values", emotionJson(p.values)}});
  return {{"servers", std::move(servers)},
          {"defaultServerId", defaultId ? json(*defaultId) : json()},
          {"workflows", std::move(workflows)},
          {"tracks", std::move(tracks)},
          {"characters", std::move(characters)},
          {"presets", std::move(presets)}};
}

}  // namespace tavrin

/*
 * Turns a frame request into a queued task that produces the frame's picture. generate() checks
 * the shot and any live job on the loop, and planFor() copies what the job needs from the shot,
 * libraries and setup into a Plan, so the job thread never reads the stores. On a pool thread,
 * run() builds the backend request with frameRequest() and runs the image generation. The outcome
 * is posted back to the loop, where succeed() writes picture, history and settings only while the
 * job is still the live one for its (shot, frame) key, and fail() marks the frame failed under the
 * same condition. live_ holds each live key's task id and cancel token, and alive_'s weak pointers
 * make posted callbacks do nothing once FrameJobs is gone.
 */
#include "core/pipeline/frame_job.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/media/frame_composition.h"
#include "core/media/picture_loader.h"
#include "core/pipeline/angle_prompt.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/storyboard_store.h"
#include "core/tasks/task_job.h"
#include "core/tasks/task_manager.h"

namespace tavrin {

// Everything a job needs from the stores, read on the loop when it starts.
struct FrameJobs::Plan {
  std::string chapterId;
  std::string shotId;
  Frame frame = Frame::start;
  ImageSetup setup;  // its project is the shot's
  bool cameraMode = false;  // re-render the frame's own picture from another angle
  bool apiMode = false;     // an API workflow takes the frame over
  bool dualImage = false;   // scene and characters go separately: no layout
  std::string currentPicture;
  json cameraParams;  // the frame's camera setting with roll 0; null when it has none
  struct Character {
    std::string name;
    std::string picture;  // empty when the character has none
  };
  std::vector<Character> characters;
  struct Scene {
    std::string picture;
    std::string resourceName;  // set when the scene is a resource of the library
  };
  std::optional<Scene> scene;
  std::string sceneFailure;  // why the chosen scene source cannot be used
  std::string reference;     // end frame: its current picture, else the first frame
  std::string prompt;
  std::string description;
  // Already resolved by planFor: a request's -1 is replaced by randomSeed(), so the backend never
  // sees -1 from here.
  int64_t seed = 0;
  int64_t steps = 10;
  double denoise = 1;
  std::optional<std::string> configId;
  std::string workflowId;
};

namespace {

// A uniform seed in 0..999999 from a per-thread engine, seeded once per thread from random_device,
// so pool threads never share engine state.
int64_t randomSeed() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, 999999)(engine);
}

// The first object in the array whose "id" text equals id. A non-array list, an empty id or no
// match gives null; the empty id is refused before any record is looked at.
const json* recordWithId(const json& list, const std::string& id) {
  if (!list.is_array() || id.empty()) return nullptr;
  for (const auto& record : list)
    if (record.is_object() && textMember(record, "id") == id) return &record;
  return nullptr;
}

// The string entries of an array member, in order, with non-strings skipped; an absent or
// non-array member gives an empty list.
std::vector<std::string> textList(const json& shot, const char* name) {
  std::vector<std::string> out;
  auto it = shot.find(name);
  if (it == shot.end() || !it->is_array()) return out;
  for (const auto& v : *it)
    if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

// True when a stored workflow maps a "scene_image" or "image_2" pin, which planFor takes to mean
// the scene goes in on its own; a workflow without mappings gives false.
bool mapsSceneSeparately(const MappedWorkflow& workflow) {
  if (!workflow.mappings) return false;
  return std::any_of(workflow.mappings->begin(), workflow.mappings->end(),
                     [](const WorkflowMapping& m) { return m.pinId == "scene_image" || m.pinId == "image_2"; });
}

// The shot's "sequence" for the task title: a string as it is, any other non-null value as its
// JSON dump (3 gives "3"), absent or null as empty.
std::string sequenceText(const json& shot) {
  auto it = shot.find("sequence");
  if (it == shot.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

TaskKind kindOf(Frame frame) { return frame == Frame::start ? TaskKind::StartFrame : TaskKind::EndFrame; }

}  // namespace

FrameJobs::FrameJobs(Scheduler& loop, JobPool& pool, StoryboardStore& storyboard, TaskList& tasks, EventBus& events,
                     const ImageServices& images, FrameJobContext context)
    : loop_(loop),
      pool_(pool),
      storyboard_(storyboard),
      tasks_(tasks),
      manager_(tasks.taskManager()),
      events_(events),
      images_(images),
      context_(std::move(context)) {}

// Each live task is cancelled, and alive_ goes with the object, so callbacks already posted to the
// pool or loop find their weak pointer expired and skip their work.
FrameJobs::~FrameJobs() { cancelAll(); }

// live_ is not cleared here; an entry leaves it only when succeed or fail runs for it on the loop.
void FrameJobs::cancelAll() {
  for (auto& [key, live] : live_) manager_.cancel(live.taskId);
}

// An entry whose token is already cancelled counts as not live, so generate() starts a new job
// instead of handing back a cancelled one's id.
std::optional<std::string> FrameJobs::liveTask(const std::string& shotId, Frame frame) const {
  auto it = live_.find({shotId, frame});
  if (it == live_.end() || it->second.token.cancelled()) return std::nullopt;
  return it->second.taskId;
}

// True only for this very task, uncancelled; after a newer job of the same frame has replaced the
// entry, the task id check fails.
bool FrameJobs::isLive(const Key& key, const std::string& taskId) const {
  auto it = live_.find(key);
  return it != live_.end() && it->second.taskId == taskId && !it->second.token.cancelled();
}

// Tries each chapter in the order chapterIds gives and returns the first shot with that id; null
// when there is no chapterIds callback or no chapter has it.
const json* FrameJobs::referencedShot(const std::string& projectId, const std::string& shotId) const {
  if (!context_.chapterIds) return nullptr;
  for (const auto& chapterId : context_.chapterIds(projectId))
    if (const json* shot = findShot(storyboard_, chapterId, shotId)) return shot;
  return nullptr;
}

// Runs on the loop and reads the shot as it is at the start. Camera mode returns before any scene
// source is chosen; otherwise the first applicable scene source wins, and a failed resource choice
// is recorded rather than thrown.
FrameJobs::Plan FrameJobs::planFor(const json& shot, const FrameGeneration& request, ImageProject project) const {
  Plan plan;
  plan.chapterId = request.chapterId;
  plan.shotId = request.shotId;
  plan.frame = request.frame;
  plan.setup = context_.readSetup ? context_.readSetup() : ImageSetup{};
  plan.setup.project = project;
  plan.prompt = request.prompt;
  plan.description = textMember(shot, "description");
  // Only -1 asks for a random seed; any other value, other negatives included, is passed on as
  // given.
  plan.seed = request.seed == -1 ? randomSeed() : request.seed;
  plan.steps = request.steps;
  plan.denoise = request.denoise;
  plan.configId = request.configId;
  // An absent workflow id and an empty one both fall back to the standard Qwen workflow.
  plan.workflowId = request.workflowId && !request.workflowId->empty() ? *request.workflowId : kStandardQwenId;

  const FrameFields& fields = frameFields(request.frame);
  const bool end = request.frame == Frame::end;
  plan.currentPicture = framePicture(shot, request.frame);
  // The setting is copied with roll forced to 0. Camera mode also needs a current picture to
  // re-render, so an enabled setting on an empty frame still generates anew, with its cameraParams
  // sent along.
  if (auto camera = shot.find(fields.camera); camera != shot.end() && camera->is_object()) {
    plan.cameraParams = *camera;
    plan.cameraParams["roll"] = 0;
    plan.cameraMode = cameraSettingOf(*camera).enable && !plan.currentPicture.empty();
  }
  const auto mapping = plan.setup.mappings.find(end ? "storyboard_end_frame" : "storyboard_image");
  plan.apiMode = !plan.cameraMode && mapping != plan.setup.mappings.end() && mapping->second.takesOver();
  // The standard Qwen workflow and API mode always take scene and characters separately. Any other
  // workflow does so only when its stored mappings have a scene pin, and an id findWorkflow does
  // not know keeps the layout.
  plan.dualImage = plan.workflowId == kStandardQwenId || plan.apiMode;
  if (!plan.dualImage && context_.findWorkflow) {
    if (auto stored = context_.findWorkflow(plan.workflowId)) plan.dualImage = mapsSceneSeparately(*stored);
  }

  // The chosen characters, in the library's order.
  std::vector<std::string> ids = textList(shot, "characterIds");
  // An end frame uses its own list as soon as the shot has an "endCharacterIds" array, even an
  // empty one, which then selects no characters.
  if (end && shot.contains("endCharacterIds") && shot["endCharacterIds"].is_array())
    ids = textList(shot, "endCharacterIds");
  const json characters = context_.assets ? context_.assets(project.id, "characters") : json::array();
  if (characters.is_array()) {
    // Walking the library rather than ids keeps the library's order, drops ids no record has and
    // lists a record once even when its id repeats. The picture is imageUrl, else images.front,
    // else empty, which frameRequest refuses outside camera mode.
    for (const auto& c : characters) {
      if (!c.is_object() || std::find(ids.begin(), ids.end(), textMember(c, "id")) == ids.end()) continue;
      std::string picture = textMember(c, "imageUrl");
      if (picture.empty())
        if (auto images = c.find("images"); images != c.end() && images->is_object())
          picture = textMember(*images, "front");
      plan.characters.push_back({textMember(c, "name"), picture});
    }
  }

  // Filled before the camera-mode return, so a camera re-render of an end frame also sends a
  // reference picture.
  if (end) {
    plan.reference = textMember(shot, "endFrameImageUrl");
    if (plan.reference.empty()) plan.reference = framePicture(shot, Frame::start);
  }
  if (plan.cameraMode) return plan;

  // The scene source: the first that applies.
  const json scenes = context_.assets ? context_.assets(project.id, "scenes") : json::array();
  // A scene record's picture and name, or nothing when the id finds no record or the record has an
  // empty imageUrl.
  auto sceneImage = [&](const std::string& id) -> std::optional<std::pair<std::string, std::string>> {
    const json* scene = recordWithId(scenes, id);
    if (!scene || textMember(*scene, "imageUrl").empty()) return std::nullopt;
    return std::pair{textMember(*scene, "imageUrl"), textMember(*scene, "name")};
  };
  // An end frame first takes its own scene, then the first frame's picture unless ignoreStartFrame
  // is set, and only then the sources the first frame would use.
  if (end) {
    if (auto scene = sceneImage(textMember(shot, "endSceneId"))) {
      log::info("[Generate] 使用尾帧独立场景: " + scene->second);
      plan.scene = Plan::Scene{scene->first, ""};
      return plan;
    }
    const std::string first = textMember(shot, "startFrameImageUrl");
    if (!first.empty() && !request.ignoreStartFrame) {
      plan.scene = Plan::Scene{first, ""};
      return plan;
    }
  }
  // A reference shot, looked up in any chapter of the project, gives imageUrl, else videoUrl,
  // replaced by its start or end frame picture per referenceShotFrame (default "start") when that
  // one is set. A reference with no picture at all falls through to the resource and the scene.
  if (const std::string refId = textMember(shot, "referenceShotId"); !refId.empty()) {
    if (const json* ref = referencedShot(project.id, refId)) {
      std::string picture = textMember(*ref, "imageUrl");
      if (picture.empty()) picture = textMember(*ref, "videoUrl");
      const std::string which = textMember(shot, "referenceShotFrame", "start");
      if (which == "end" && !textMember(*ref, "endFrameImageUrl").empty()) picture = textMember(*ref, "endFrameImageUrl");
      if (which == "start" && !textMember(*ref, "startFrameImageUrl").empty())
        picture = textMember(*ref, "startFrameImageUrl");
      if (!picture.empty()) {
        plan.scene = Plan::Scene{picture, ""};
        return plan;
      }
    }
  }
  // A chosen resource ends the search whatever happens: a missing resource or one without url
  // leaves no scene and sets sceneFailure, which frameRequest throws, and sceneId is never tried.
  if (const std::string resourceId = textMember(shot, "resourceId"); !resourceId.empty()) {
    const auto resource = context_.findResource ? context_.findResource(resourceId) : std::nullopt;
    if (!resource) {
      plan.sceneFailure = "找不到选定的资源图片，请重新选择";
    } else if (textMember(*resource, "url").empty()) {
      plan.sceneFailure = "资源图片URL无效: " + textMember(*resource, "name");
    } else {
      plan.scene = Plan::Scene{textMember(*resource, "url"), textMember(*resource, "name")};
    }
    return plan;
  }
  // Last comes the shot's library scene; when none has a picture the plan has no scene and the
  // frame comes from the characters alone.
  if (auto scene = sceneImage(textMember(shot, "sceneId"))) plan.scene = Plan::Scene{scene->first, ""};
  return plan;
}

// The shot check comes before the live check, so a shot deleted meanwhile throws even while its
// job is live. The live_ entry and the "generating" status are set on the loop before the job is
// posted, so a second call in between returns the same task id.
std::string FrameJobs::generate(const FrameGeneration& request) {
  const json* shot = findShot(storyboard_, request.chapterId, request.shotId);
  if (!shot) throw Error("找不到分镜: " + request.shotId);
  if (auto live = liveTask(request.shotId, request.frame)) return *live;
  auto project = context_.projectOfChapter ? context_.projectOfChapter(request.chapterId) : std::nullopt;
  if (!project) throw Error("找不到分镜所在的项目");

  Plan plan = planFor(*shot, request, std::move(*project));
  const char* label = frameLabel(request.frame);
  auto job = std::make_shared<TaskJob>(
      tasks_, NewTask{request.shotId, fmt::format("分镜 #{} {}", sequenceText(*shot), label), "storyboard",
                      kindOf(request.frame), "正在生成..."});
  // This replaces any cancelled entry for the key; that older job's succeed then fails isLive, and
  // its fail sees another task id and leaves the status alone.
  live_[{request.shotId, request.frame}] = Live{job->id(), job->token()};
  storyboard_.updateShot(request.chapterId, request.shotId, {{frameFields(request.frame).status, "generating"}});
  log::info(fmt::format("[Generate] 开始生成 {} ...", label));
  // If FrameJobs is gone by the time the pool runs this, the weak pointer fails and run() is never
  // called.
  pool_.post([this, life = std::weak_ptr<int>(alive_), job, plan = std::move(plan)] {
    if (life.lock()) run(job, plan);
  });
  return job->id();
}

// Runs on the job thread, and any throw becomes the job's failure in run(). Camera mode sends the
// frame's own picture as the only character picture, while new generation loads characters and
// scene together and composes them.
json FrameJobs::frameRequest(const Plan& plan, const std::string& taskId, const CancelToken& cancel) const {
  PictureLoader loader(images_.scope, cancel);
  json request = json::object();
  std::vector<std::string> names;
  for (const auto& c : plan.characters) names.push_back(c.name);
  bool hasScene = false;

  if (plan.cameraMode) {
    log::info("[Generate] 模式: 镜头调整 (重绘现有图片)");
    const std::string current = toPngDataUrl(json(plan.currentPicture), loader).base64();
    request["characterBase64"] = current;
    request["characterBase64s"] = json::array({current});
  } else {
    log::info("[Generate] 模式: 新生成 (合成 场景 + 角色)");
    // A character without a picture would silently leave the frame; say which one it is.
    for (const auto& c : plan.characters)
      if (c.picture.empty()) throw Error("角色没有图片: " + c.name);
    if (!plan.sceneFailure.empty()) throw Error(plan.sceneFailure);

    // Characters first in plan order, then the scene last, so loaded[i] matches characters[i] and
    // loaded.back() is the scene only when the plan has one.
    std::vector<json> sources;
    for (const auto& c : plan.characters) sources.emplace_back(c.picture);
    if (plan.scene) sources.emplace_back(plan.scene->picture);
    std::vector<PictureLoader::Loaded> loaded = loader.loadAll(sources, &pool_);
    cancel.throwIfCancelled();

    FramePictureRequest pictures;
    for (size_t i = 0; i < plan.characters.size(); ++i) {
      if (!loaded[i].error.empty()) {
        log::error("Failed to load char image: " + loaded[i].error);
        throw Error("无法加载角色图片: " + plan.characters[i].name);
      }
      pictures.characters.push_back(loaded[i].picture);
    }
    if (plan.scene) {
      const auto& scene = loaded.back();
      if (!scene.error.empty()) {
        log::error("[Generate] cannot load the scene picture: " + scene.error);
        // A scene from a library resource reports the resource's name; any other scene reports the
        // loader's error text.
        throw Error(plan.scene->resourceName.empty() ? "无法加载场景图片: " + scene.error
                                                     : "无法加载资源图片: " + plan.scene->resourceName);
      }
      pictures.scene = scene.picture;
      hasScene = true;
    }
    if (plan.characters.empty())
      log::info("[Generate] 无角色选择: 明确传递透明空白图作为 characterBase64，防止文生图回退。");
    pictures.eachCharacter = true;
    // A layout picture is made only when there is a scene and the workflow does not take the scene
    // separately.
    pictures.layout = hasScene && !plan.dualImage;
    if (pictures.layout) log::info("[Generate] 正在合成场景和角色为布局图 (Layout)...");
    else log::info(fmt::format("[Generate] 跳过合成. 角色: {}, 场景: {}, 双图模式: {}", plan.characters.size(), hasScene, plan.dualImage));
    FramePictures made = composeFramePictures(pictures, &pool_);
    cancel.throwIfCancelled();

    request["characterBase64"] = made.characterLayer.base64();
    json each = json::array();
    for (const auto& c : made.characters) each.push_back(c.base64());
    request["characterBase64s"] = std::move(each);
    if (made.scene) request["sceneBase64"] = made.scene->base64();
    if (made.layout) request["layoutBase64"] = made.layout->base64();
  }

  // A reference picture that cannot be loaded is only logged and left out of the request, but a
  // cancellation is rethrown so the job still ends as cancelled.
  if (plan.frame == Frame::end && !plan.reference.empty()) {
    try {
      request["referenceImageBase64"] = toPngDataUrl(json(plan.reference), loader).base64();
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      log::warn(std::string("[Generate] Failed to load reference image: ") + e.what());
    }
  }
  cancel.throwIfCancelled();

  const FrameSize size = frameSize(plan.setup.project ? plan.setup.project->aspectRatio : "");
  // hasScene stays false in camera mode and whenever the plan has no scene, which framePrompt is
  // told.
  request["text"] = framePrompt(plan.prompt, plan.description, names, hasScene, plan.apiMode);
  request["seed"] = plan.seed;
  request["steps"] = plan.steps;
  request["denoise"] = plan.denoise;
  request["width"] = size.width;
  request["height"] = size.height;
  request["characterNames"] = names;
  if (!plan.cameraParams.is_null()) request["cameraParams"] = plan.cameraParams;
  request["taskId"] = taskId;
  if (plan.configId) request["configId"] = *plan.configId;
  request["workflowId"] = plan.workflowId;
  request["targetFrame"] = plan.frame == Frame::start ? "start" : "end";
  return request;
}

// On a pool thread. Both outcomes are posted to the loop because succeed and fail touch live_ and
// the storyboard store; a FrameJobs destroyed meanwhile drops them.
void FrameJobs::run(const std::shared_ptr<TaskJob>& job, const Plan& plan) {
  const CancelToken cancel = job->token();
  try {
    const json request = frameRequest(plan, job->id(), cancel);
    ImageResult result = runImageGeneration(
        request, ImageJobContext{images_, plan.setup, cancel, [job](const std::string& text) { job->step(text); }});
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, result = std::move(result)] {
      if (life.lock()) succeed(job, plan, result, plan.seed);
    });
  } catch (const std::exception& e) {
    // Counted as cancelled when the error is a CancelledError, when the token was cancelled by
    // then, or when the message reads as a cancellation, so an error caused by a cancel is not
    // shown as a failure.
    const bool cancelled =
        dynamic_cast<const CancelledError*>(&e) || cancel.cancelled() || isCancellationMessage(e.what());
    log::error(fmt::format("[Generate] {} generation failed: {}", frameLabel(plan.frame), e.what()));
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, message = std::string(e.what()), cancelled] {
      if (life.lock()) fail(job, plan, message, cancelled);
    });
  }
}

void FrameJobs::succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const ImageResult& result,
                        int64_t seed) {
  const Key key{plan.shotId, plan.frame};
  // A job cancelled while its picture was on its way must not land over what the user did
  // meanwhile; the picture stays in the resource library.
  if (!isLive(key, job->id())) return fail(job, plan, "Cancelled", true);
  live_.erase(key);
  // A shot deleted meanwhile gets no write, but the task still ends as succeeded.
  if (const json* shot = findShot(storyboard_, plan.chapterId, plan.shotId)) {
    const FrameFields& fields = frameFields(plan.frame);
    json changes = framePictureChanges(plan.frame, result.imageUrl);
    changes[fields.history] = historyAfterGeneration(*shot, plan.frame);
    // The backend's seed is kept when it is an integer; otherwise the plan's, so a randomly drawn
    // seed is stored with the shot as well.
    changes["seed"] = result.seed && result.seed->is_number_integer() ? *result.seed : json(seed);
    changes["steps"] = plan.steps;
    changes["denoise"] = plan.denoise;
    // A running video job keeps its state (and "生成视频" stays disabled).
    if (textMember(*shot, "videoStatus") != "generating") changes["videoStatus"] = "completed";
    changes[fields.status] = "completed";
    storyboard_.updateShot(plan.chapterId, plan.shotId, changes);
  }
  job->succeed({{"resultUrl", result.imageUrl}});
  events_.notice(std::string(frameLabel(plan.frame)) + "图片生成成功");
}

void FrameJobs::fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message,
                     bool cancelled) {
  // An older job's fail leaves live_ and the frame's status alone but still ends its own task.
  const Key key{plan.shotId, plan.frame};
  // A newer job of the same frame owns its status now.
  if (auto it = live_.find(key); it != live_.end() && it->second.taskId == job->id()) {
    live_.erase(it);
    storyboard_.updateShot(plan.chapterId, plan.shotId, {{frameFields(plan.frame).status, "failed"}});
  }
  // A cancelled task ends with a CancelledError and an error field instead of the message.
  if (cancelled) {
    job->fail(CancelledError(), {}, json{{"error", "已取消"}});
    events_.notice("任务已取消");
  } else {
    job->fail(message);
    events_.notice("生成失败", message, "destructive");
  }
}

}  // namespace tavrin

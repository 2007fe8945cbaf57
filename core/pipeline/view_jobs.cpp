/*
 * Runs the image jobs for character views, scene pictures and free creations, one live job per
 * asset. A generate call runs on the loop: it reads the record and the settings into a Plan, opens
 * a task and posts run to the job pool. run calls the shared image pipeline, and for a character
 * it makes each requested view in turn, feeding each new picture into the next view. Results and
 * failures are posted back to the loop, where storeView, succeed and fail write the records, close
 * the task and send a notice. Every posted closure first checks alive_, so nothing runs once
 * alive_ no longer holds it.
 */
#include "core/pipeline/view_jobs.h"

#include <fmt/format.h>

#include <cmath>
#include <random>

#include "core/assets/asset_store.h"
#include "core/assets/media_registry.h"
#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/media/frame_composition.h"
#include "core/media/picture_decoder.h"
#include "core/media/picture_loader.h"
#include "core/tasks/task_job.h"
#include "core/tasks/task_manager.h"

namespace tavrin {

// Chooses the branch taken in run and succeed: a character goes through runCharacter, a scene
// updates its record, and a creation only reports its picture.
enum class ViewTarget { character, scene, creation };

// Everything a job needs from the stores, read on the loop when it starts.
struct ViewJobs::Plan {
  ViewTarget target = ViewTarget::character;
  std::string assetId;
  std::string assetName;
  ImageSetup setup;  // its project is the record's
  ViewEndpoints endpoints;
  std::vector<CharacterView> views;  // a character's views, in order
  bool allViews = false;
  std::string prompt;
  // The seed is settled before the job starts, so the log line and the request show the same
  // number.
  int64_t seed = 0;  // never -1
  int64_t steps = 20;
  double denoise = 0.75;
  int64_t width = 720;
  int64_t height = 1280;
  std::optional<std::string> configId;
  std::optional<std::string> workflowId;
  // Used only for the side and back views; the front view uses workflowId.
  std::optional<std::string> sideBackWorkflowId;
  std::string front;  // the stored views when the job started
  std::string side;
  std::string creationType;  // "character" or "scene"
  std::string reference;     // a picture source, or empty
  // Takes effect only when neither a resource nor an asset reference was given.
  std::optional<CreationReference> upload;  // an uploaded reference, moved in by the job
};

namespace {

constexpr const char* kCreationSuffix =
    ", 正面视图, 面朝镜头, 双眼注视前方, 五官清晰, 白背景, 全身照, 站立姿势, simple background, white background, standing";

int64_t randomSeed() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  // The seed is drawn evenly from 0 to 4294967294 inclusive, with one engine per thread so pool
  // threads never share its state.
  return std::uniform_int_distribution<int64_t>(0, 4294967294)(engine);
}

// No seed or any negative seed (such as -1) draws a fresh random one; 0 and above are sent as they
// are.
int64_t seedToSend(const std::optional<int64_t>& seed) { return !seed || *seed < 0 ? randomSeed() : *seed; }

const json* recordWithId(const json& list, const std::string& id) {
  // A non-array list or an empty id finds nothing instead of matching a record without an id.
  if (!list.is_array() || id.empty()) return nullptr;
  for (const auto& record : list)
    if (record.is_object() && textMember(record, "id") == id) return &record;
  return nullptr;
}

std::optional<int64_t> integerMember(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  // A fractional value is rounded to the nearest integer, so a stored 20.6 steps becomes 21; a
  // non-number counts as absent and gives the caller's default.
  return it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(std::llround(it->get<double>()));
}

std::optional<double> numberMember(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

json paramsOf(const json& record) {
  auto it = record.find("generationParams");
  return it != record.end() && it->is_object() ? *it : json::object();
}

// A character's views as stored, with the main picture as the front when it has no views.
json imagesOf(const json& record) {
  auto it = record.find("images");
  json images = it != record.end() && it->is_object() ? *it : json{{"front", textMember(record, "imageUrl")}};
  // Missing or non-string views become empty strings, so callers can always read the three keys
  // with get<std::string>().
  for (const char* view : {"front", "side", "back"})
    if (!images.contains(view) || !images[view].is_string()) images[view] = "";
  return images;
}

// A scene's size when it has none: 720 on its short side at the project's ratio, both even.
std::pair<int64_t, int64_t> sceneSize(const std::string& ratio) {
  const auto colon = ratio.find(':');
  double w = 0, h = 0;
  if (colon != std::string::npos) {
    // A ratio such as "16:9" splits at the colon; text that stod cannot read leaves both sides at
    // 0.
    try {
      w = std::stod(ratio.substr(0, colon));
      h = std::stod(ratio.substr(colon + 1));
    } catch (const std::exception&) {
      w = h = 0;
    }
  }
  // No colon, an unreadable side, or a zero or negative side falls back to 720 by 1280.
  if (w <= 0 || h <= 0) return {720, 1280};
  auto even = [](double v) { return static_cast<int64_t>(std::llround(v / 2) * 2); };
  // Worked example: "16:9" gives round(720*16/9) = 1280, so the size is 1280 by 720, and "9:16"
  // gives 720 by 1280. An odd rounded value goes up to the next even one (1281 becomes 1282), and
  // "1:1" takes the second branch and gives 720 by 720.
  if (w > h) return {even(std::round(720 * w / h)), 720};
  return {720, even(std::round(720 * h / w))};
}

// The seed a result reports when it is one a service can be sent again, else the one sent.
int64_t seedOfResult(const ImageResult& result, int64_t sent) {
  // Only a non-negative integer reported by the service replaces the sent seed; a float, a string
  // or -1 keeps the seed that was sent.
  if (result.seed && result.seed->is_number_integer() && result.seed->get<int64_t>() >= 0)
    return result.seed->get<int64_t>();
  return sent;
}

// A picture as bare base64 PNG, at most 1024 pixels wide.
std::string sentPicture(const std::string& source, PictureLoader& loader) {
  // The loader fetches the picture and honours the job's cancel token; only the bare base64 part
  // of the PNG data URL is returned.
  return toPngDataUrl(loader.load(json(source))).base64();
}

const char* stepOf(CharacterView view) {
  switch (view) {
    case CharacterView::front: return "正在生成正面视图...";
    case CharacterView::side: return "正在生成侧面视图...";
    case CharacterView::back: return "正在生成背面视图...";
  }
  return "";
}

int progressOf(CharacterView view, bool allViews) {
  // A single view starts at 10%; in a three-view run the front, side and back views start at 10,
  // 40 and 70.
  if (!allViews) return 10;
  return view == CharacterView::front ? 10 : view == CharacterView::side ? 40 : 70;
}

bool isConnectionLoss(const std::string& message) {
  // Matching is by substring, so any message that contains "504" anywhere counts as a lost
  // connection.
  for (const char* sign : {"ERR_CONNECTION_CLOSED", "Failed to fetch", "504"})
    if (message.find(sign) != std::string::npos) return true;
  return false;
}

std::optional<std::string> givenId(const std::optional<std::string>& id) {
  // An empty id is treated as absent, so it never overrides the settings' endpoint choice.
  return id && !id->empty() ? id : std::nullopt;
}

}  // namespace

ViewJobs::ViewJobs(Scheduler& loop, JobPool& pool, AssetStore& assets, EventBus& events, const ImageServices& images,
                   ViewJobContext context)
    : loop_(loop), pool_(pool), assets_(assets), events_(events), images_(images), context_(std::move(context)) {}

// Cancels the live tasks only; jobs already on the pool find their token cancelled, and their
// posted results are dropped once alive_ is gone.
ViewJobs::~ViewJobs() { cancelAll(); }

void ViewJobs::cancelAll() {
  for (auto& [asset, live] : live_) images_.tasks.cancel(live.taskId);
}

std::optional<std::string> ViewJobs::liveTask(const std::string& assetId) const {
  auto it = live_.find(assetId);
  // A job whose token is cancelled no longer blocks the asset, so a new request can start while
  // the old job is still ending.
  if (it == live_.end() || it->second.token.cancelled()) return std::nullopt;
  return it->second.taskId;
}

ImageProject ViewJobs::projectOfRecord(const json& record) const {
  std::string id = textMember(record, "storyId");
  // A record without a storyId belongs to the open project; with neither, or with an id the lookup
  // does not know, the job is refused.
  if (id.empty() && context_.currentProjectId) id = context_.currentProjectId().value_or("");
  const auto project = id.empty() || !context_.project ? std::nullopt : context_.project(id);
  if (!project) throw Error("找不到素材所在的项目");
  return *project;
}

std::string ViewJobs::generateView(const ViewGeneration& request) {
  const json* record = recordWithId(assets_.characters(), request.characterId);
  if (!record) throw Error("找不到角色: " + request.characterId);
  // A second request for a character with a live job returns that job's task id and does not start
  // another.
  if (auto live = liveTask(request.characterId)) return *live;
  Plan plan;
  plan.target = ViewTarget::character;
  plan.assetId = request.characterId;
  plan.assetName = textMember(*record, "name", "未命名资源");
  if (plan.assetName.empty()) plan.assetName = "未命名资源";
  plan.prompt = textMember(*record, "prompt");
  if (plan.prompt.empty()) throw Error("提示词不能为空");
  plan.setup = context_.readSetup ? context_.readSetup() : ImageSetup{};
  plan.setup.project = projectOfRecord(*record);
  plan.endpoints = context_.readEndpoints ? context_.readEndpoints() : ViewEndpoints{};
  // No requested view means all three views, in the order front, side, back, because each later
  // view is made from the one before it.
  plan.allViews = !request.view;
  plan.views = request.view ? std::vector<CharacterView>{*request.view}
                            : std::vector<CharacterView>{CharacterView::front, CharacterView::side, CharacterView::back};
  const json params = paramsOf(*record);
  // The stored generation parameters supply the seed, steps, denoise and size; the request
  // supplies only the endpoint and workflows.
  plan.seed = seedToSend(integerMember(params, "seed"));
  plan.steps = integerMember(params, "steps").value_or(20);
  plan.denoise = numberMember(params, "denoise").value_or(0.75);
  plan.width = integerMember(params, "width").value_or(720);
  plan.height = integerMember(params, "height").value_or(1280);
  plan.configId = givenId(request.configId);
  plan.workflowId = givenId(request.workflowId);
  plan.sideBackWorkflowId = givenId(request.sideBackWorkflowId);
  const json images = imagesOf(*record);
  plan.front = images["front"].get<std::string>();
  plan.side = images["side"].get<std::string>();
  // The front and side pictures are captured now, so a single side or back view uses the stored
  // front (and side) even if the record changes while the job runs.
  return start(std::move(plan), textMember(*record, "name"), "character", "开始生成...");
}

std::string ViewJobs::generateSceneImage(const SceneGeneration& request) {
  const json* record = recordWithId(assets_.scenes(), request.sceneId);
  if (!record) throw Error("找不到场景: " + request.sceneId);
  if (auto live = liveTask(request.sceneId)) return *live;
  Plan plan;
  plan.target = ViewTarget::scene;
  plan.assetId = request.sceneId;
  plan.prompt = textMember(*record, "prompt");
  if (plan.prompt.empty()) throw Error("提示词不能为空");
  plan.setup = context_.readSetup ? context_.readSetup() : ImageSetup{};
  plan.setup.project = projectOfRecord(*record);
  const json params = paramsOf(*record);
  // The project's ratio gives the default size, but a width or height stored in the record wins
  // separately for each side.
  const auto [width, height] = sceneSize(plan.setup.project->aspectRatio);
  plan.seed = seedToSend(integerMember(params, "seed"));
  plan.steps = integerMember(params, "steps").value_or(20);
  plan.denoise = numberMember(params, "denoise").value_or(0.75);
  plan.width = integerMember(params, "width").value_or(width);
  plan.height = integerMember(params, "height").value_or(height);
  plan.configId = givenId(request.configId);
  plan.workflowId = givenId(request.workflowId);
  return start(std::move(plan), textMember(*record, "name"), "scene", "开始生成...");
}

std::string ViewJobs::generateCreationImage(const CreationGeneration& request) {
  if (request.type != "character" && request.type != "scene") throw Error("未知的素材类型: " + request.type);
  if (request.prompt.empty()) throw Error("提示词不能为空");
  // All creations share one asset id, so only one creation runs at a time, whatever its type.
  if (auto live = liveTask(kCreationAssetId)) return *live;
  // The picture is saved into the open project: without one there is nowhere it could stay.
  const std::optional<std::string> projectId = context_.currentProjectId ? context_.currentProjectId() : std::nullopt;
  const auto project = projectId && context_.project ? context_.project(*projectId) : std::nullopt;
  if (!project) throw Error("没有打开的项目，无法保存生成的图片");

  Plan plan;
  plan.target = ViewTarget::creation;
  plan.assetId = kCreationAssetId;
  plan.creationType = request.type;
  // Only a character creation gets the fixed front-view, full-body, white-background words
  // appended.
  plan.prompt = request.type == "character" ? request.prompt + kCreationSuffix : request.prompt;
  plan.setup = context_.readSetup ? context_.readSetup() : ImageSetup{};
  plan.setup.project = *project;
  plan.seed = seedToSend(request.seed);
  plan.steps = request.steps;
  plan.denoise = request.denoise;
  plan.width = request.width;
  plan.height = request.height;
  plan.configId = givenId(request.configId);
  plan.workflowId = givenId(request.workflowId);
  // A reference is taken from a resource id first, then from an asset id; with neither, the
  // request itself is kept as an upload for run to import.
  if (const auto& ref = request.reference) {
    if (!ref->resourceId.empty()) {
      const auto resource = context_.findResource ? context_.findResource(ref->resourceId) : std::nullopt;
      if (!resource || textMember(*resource, "url").empty()) throw Error("找不到选定的资源图片，请重新选择");
      plan.reference = textMember(*resource, "url");
    } else if (!ref->assetId.empty()) {
      const bool character = ref->assetType == "character";
      const json list = assets_.projectList(project->id, character ? "characters" : "scenes");
      const json* asset = recordWithId(list, ref->assetId);
      if (!asset) throw Error("找不到参考素材: " + ref->assetId);
      // A character's reference is its front view, or its main picture when it has no front view;
      // a scene's reference is its main picture.
      plan.reference = character ? imagesOf(*asset)["front"].get<std::string>() : textMember(*asset, "imageUrl");
      if (character && plan.reference.empty()) plan.reference = textMember(*asset, "imageUrl");
      if (plan.reference.empty()) throw Error("参考素材没有图片: " + textMember(*asset, "name"));
    } else {
      plan.upload = *ref;
    }
  }
  return start(std::move(plan), request.type == "character" ? "角色生成" : "场景生成", request.type, "正在生成...");
}

std::string ViewJobs::start(Plan plan, const std::string& assetName, const std::string& type,
                            const std::string& firstStep) {
  // The record's name is used for the task; a missing name becomes the placeholder text.
  plan.assetName = assetName.empty() ? "未命名资源" : assetName;
  auto job = std::make_shared<TaskJob>(assets_, NewTask{plan.assetId, plan.assetName, type, TaskKind::View, firstStep});
  // Registering the job before posting makes liveTask see it at once, so a quick second request
  // returns this task.
  live_[plan.assetId] = Live{job->id(), job->token()};
  log::info(fmt::format("[ViewJobs] {} ({}) 开始生成, seed {}", plan.assetName, plan.assetId, plan.seed));
  // The weak pointer makes a job posted before destruction do nothing when the pool gets to it.
  pool_.post([this, life = std::weak_ptr<int>(alive_), job, plan = std::move(plan)] {
    if (life.lock()) run(job, plan);
  });
  return job->id();
}

void ViewJobs::run(const std::shared_ptr<TaskJob>& job, const Plan& plan) {
  // The token is copied once so the whole job, and the cancellation check in the catch block, read
  // the same token.
  const CancelToken cancel = job->token();
  try {
    const ImageJobContext context{images_, plan.setup, cancel, [job](const std::string& text) { job->step(text); }};
    // Characters return here; runCharacter posts its own result, and its errors still reach the
    // catch block below.
    if (plan.target == ViewTarget::character) return runCharacter(job, plan, context);

    json request = {{"text", plan.prompt},   {"width", plan.width}, {"height", plan.height}, {"steps", plan.steps},
                    {"denoise", plan.denoise}, {"seed", plan.seed},  {"taskId", job->id()}};
    if (plan.configId) request["configId"] = *plan.configId;
    if (plan.workflowId) request["workflowId"] = *plan.workflowId;
    if (plan.target == ViewTarget::scene) {
      job->step("正在生成场景...", 10);
      request["functionId"] = "scene_image";
    } else {
      request["functionId"] = plan.creationType == "character" ? "character_image" : "scene_image";
      std::string reference = plan.reference;
      // The upload is read and decoded before anything is imported, so a file that is not a
      // picture fails with a message naming the decoder's error.
      if (plan.upload) {
        // An uploaded reference becomes a file of the project, like every other upload.
        std::string bytes;
        try {
          bytes = readFile(plan.upload->uploadPath);
          decodePicture(bytes);
        } catch (const std::exception& e) {
          throw Error(std::string("不是有效的图片文件: ") + e.what());
        }
        const std::string_view kind = sniffContent(bytes);
        // The content is sniffed rather than trusted from the name: JPEG and WebP keep their
        // types, and anything else is recorded as PNG.
        const std::string type = kind == "JPEG" ? "image/jpeg" : kind == "WebP" ? "image/webp" : "image/png";
        const json record = images_.media.importUpload(plan.setup.project->id, context_.uploadDir,
                                                       plan.upload->uploadPath, plan.upload->uploadName, type);
        reference = textMember(record, "url");
      }
      // An empty reference sends no picture fields, and the request is then plain text-to-image.
      if (!reference.empty()) {
        PictureLoader loader(images_.scope, cancel);
        EncodedImage picture;
        try {
          picture = toPngDataUrl(loader.load(json(reference)));
        } catch (const CancelledError&) {
          throw;
        } catch (const std::exception& e) {
          throw Error(std::string("无法加载参考图: ") + e.what());
        }
        // The reference is sent twice, as a full data URL and as bare base64.
        request["referenceImage"] = picture.dataUrl();
        request["referenceImageBase64"] = picture.base64();
      }
    }
    const ImageResult result = runImageGeneration(request, context);
    const int64_t seed = seedOfResult(result, plan.seed);
    // Records, tasks and notices are only touched on the loop, so the result is posted there
    // instead of being stored on the pool thread.
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, url = result.imageUrl, seed] {
      if (life.lock()) succeed(job, plan, url, seed);
    });
  } catch (const std::exception& e) {
    // A cancellation is recognised by its exception type, by the token, or by a message the
    // pipeline uses for cancellations, since a cancelled request can also surface as an ordinary
    // error.
    const bool cancelled =
        dynamic_cast<const CancelledError*>(&e) || cancel.cancelled() || isCancellationMessage(e.what());
    log::error(fmt::format("[ViewJobs] {} 生成失败: {}", plan.assetName, e.what()));
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, message = std::string(e.what()), cancelled] {
      if (life.lock()) fail(job, plan, message, cancelled);
    });
  }
}

void ViewJobs::runCharacter(const std::shared_ptr<TaskJob>& job, const Plan& plan, const ImageJobContext& context) {
  const CancelToken& cancel = context.cancel;
  // Local copies start as the stored pictures and are replaced by each new view, so the side view
  // of a three-view run is made from the front view just generated.
  std::string front = plan.front;
  std::string side = plan.side;
  int64_t seed = plan.seed;
  std::string last;
  // Views run one after another; an error in one stops the rest, while views already posted stay
  // stored.
  for (const CharacterView view : plan.views) {
    job->step(stepOf(view), progressOf(view, plan.allViews));
    ImageResult result;
    if (view == CharacterView::front) {
      json request = {{"text", characterViewPrompt(plan.prompt, view)},
                      {"width", plan.width},
                      {"height", plan.height},
                      {"steps", plan.steps},
                      {"denoise", plan.denoise},
                      {"seed", seed},
                      {"taskId", job->id()},
                      {"functionId", "character_image"}};
      if (plan.configId) request["configId"] = *plan.configId;
      if (plan.workflowId) request["workflowId"] = *plan.workflowId;
      result = runImageGeneration(request, context);
    } else {
      const bool back = view == CharacterView::back;
      // The check happens before any request is sent, so a character with no front picture fails
      // without calling a service.
      if (front.empty()) throw Error(back ? "缺少正面视图，无法生成背面视图" : "缺少正面视图，无法生成侧面视图");
      if (back && side.empty()) throw Error("缺少侧面视图，无法生成背面视图");
      SideBackRequest request;
      request.view = view;
      request.text = characterViewPrompt(plan.prompt, view);
      PictureLoader loader(images_.scope, cancel);
      try {
        request.frontBase64 = sentPicture(front, loader);
        if (back) request.sideBase64 = sentPicture(side, loader);
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception& e) {
        throw Error(std::string("无法加载参考视图: ") + e.what());
      }
      request.seed = seed;
      request.steps = plan.steps;
      request.denoise = plan.denoise;
      request.width = plan.width;
      request.height = plan.height;
      request.taskId = job->id();
      request.configId = plan.configId;
      request.workflowId = plan.sideBackWorkflowId;
      result = runSideBackGeneration(request, plan.endpoints, context);
    }
    // Worked example: with three views and plan.seed 123, if the front result reports 456, the
    // side and back are sent 456, only the back stores 456, and the success notice shows 456. A
    // seed reported by the side or back is not kept.
    const int64_t used = seedOfResult(result, seed);
    // Three views share the front view's seed, and store it with the last one.
    if (plan.allViews && view == CharacterView::front) seed = used;
    std::optional<int64_t> stored;
    // A single view always stores the seed it used; in a three-view run only the back view stores
    // one.
    if (!plan.allViews) stored = used;
    else if (view == CharacterView::back) stored = seed;
    if (view == CharacterView::front) front = result.imageUrl;
    if (view == CharacterView::side) side = result.imageUrl;
    last = result.imageUrl;
    // Each view is stored as soon as it is made, so a failure in a later view keeps the earlier
    // pictures.
    loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, view, url = result.imageUrl, stored] {
      if (life.lock()) storeView(job, plan, view, url, stored);
    });
    if (!plan.allViews) seed = used;
  }
  // The last view's picture becomes the task's result URL.
  loop_.post([this, life = std::weak_ptr<int>(alive_), job, plan, last, seed] {
    if (life.lock()) succeed(job, plan, last, seed);
  });
}

void ViewJobs::storeView(const std::shared_ptr<TaskJob>& job, const Plan& plan, CharacterView view,
                         const std::string& url, std::optional<int64_t> seed) {
  // A cancelled job lands nothing over what the user did meanwhile; the picture stays in the
  // resource library.
  if (job->token().cancelled()) return;
  // The record is looked up in the job's own project, which may not be the project open now.
  const std::string& projectId = plan.setup.project->id;
  const json list = assets_.projectList(projectId, "characters");
  const json* record = recordWithId(list, plan.assetId);
  if (!record) {
    log::warn(fmt::format("[ViewJobs] 角色 {} 已不存在，{} 视图未保存", plan.assetId, characterViewName(view)));
    return;
  }
  json images = imagesOf(*record);
  images[characterViewName(view)] = url;
  json changes = {{"images", images}};
  // The main picture follows the front view, and is also filled by a side or back view when the
  // character has none.
  if (view == CharacterView::front || textMember(*record, "imageUrl").empty()) changes["imageUrl"] = url;
  // A three-view run writes the seed only with the back view, so its front and side updates leave
  // the stored seed alone.
  if (seed) {
    json params = paramsOf(*record);
    params["seed"] = *seed;
    changes["generationParams"] = params;
  }
  assets_.updateCharacter(plan.assetId, changes);
}

void ViewJobs::succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& url, int64_t seed) {
  auto it = live_.find(plan.assetId);
  // A job cancelled after its picture was made still ends as cancelled, and nothing is written to
  // the scene or character.
  if (job->token().cancelled()) return fail(job, plan, "Cancelled", true);
  // The entry is removed only when it still belongs to this job, so a newer job started after a
  // cancel stays registered.
  if (it != live_.end() && it->second.taskId == job->id()) live_.erase(it);

  if (plan.target == ViewTarget::scene) {
    const json list = assets_.projectList(plan.setup.project->id, "scenes");
    const json* record = recordWithId(list, plan.assetId);
    // A scene deleted while the job ran ends the task as a failure; its picture is not written
    // anywhere.
    if (!record) return fail(job, plan, "找不到场景: " + plan.assetName, false);
    json params = paramsOf(*record);
    params["seed"] = seed;
    assets_.updateScene(plan.assetId, {{"imageUrl", url}, {"generationParams", params}});
  } else if (plan.target == ViewTarget::character) {
    // A character's views were already written by storeView, so only the record's existence is
    // checked here.
    if (!recordWithId(assets_.projectList(plan.setup.project->id, "characters"), plan.assetId))
      return fail(job, plan, "找不到角色: " + plan.assetName, false);
  }
  // The task closes at 100% with the picture, the seed and the loop clock's end time.
  job->succeed({{"progress", 100}, {"resultUrl", url}, {"seed", seed}, {"endTime", loop_.clock().nowMs()}});
  if (plan.target == ViewTarget::scene) {
    events_.notice("生成成功", "图片已更新");
  } else if (plan.target == ViewTarget::creation) {
    events_.notice("生成成功", fmt::format("图片已生成，使用种子: {}", seed));
  } else if (plan.allViews) {
    events_.notice("三视图生成成功", fmt::format("已更新所有视图，使用种子: {}", seed));
  } else {
    events_.notice("生成成功", fmt::format("已更新视图，使用种子: {}", seed));
  }
}

void ViewJobs::fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message,
                    bool cancelled) {
  // The same ownership check as in succeed keeps a newer job's entry.
  if (auto it = live_.find(plan.assetId); it != live_.end() && it->second.taskId == job->id()) live_.erase(it);
  const int64_t now = loop_.clock().nowMs();
  if (cancelled) {
    // A cancellation closes the task with a CancelledError and a fixed "User Cancelled" payload;
    // the message text is not shown.
    job->fail(CancelledError(), {}, json{{"error", "User Cancelled"}, {"endTime", now}});
    events_.notice("生成已取消", "用户取消了生成任务");
    return;
  }
  job->fail(message, {{"endTime", now}});
  // A message that looks like a lost connection gets a notice explaining a possible gateway
  // timeout instead of the raw error.
  if (isConnectionLoss(message)) {
    events_.notice("连接超时或断开",
                   "服务器处理时间过长（超过网关限制），导致连接断开。请检查 N8N 后台是否生成成功，或者稍后刷新查看。",
                   "destructive");
  } else {
    // An empty message is shown as the unknown-error text, so the notice is never blank.
    events_.notice("生成失败", message.empty() ? "未知错误" : message, "destructive");
  }
}

}  // namespace tavrin

/*
 * Turns a source picture and a change request into a new picture. analyze gives a vision model the
 * picture and returns its description. refine gives a language model the description, the request
 * and the picture, then extracts a prompt from its answer. render queues image generation as a
 * task of the task list. modelAddress decides which address the models see, and its successful
 * uploads are remembered in uploads_ so that a later refine reuses the host's copy; that list is
 * locked because analysis and refinement run on job threads, while running_ and alive_ let the
 * destructor cancel renders and let their posted work notice that the object is gone.
 */
#include "core/pipeline/regeneration.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/base/utf8.h"
#include "core/media/image_source.h"
#include "core/media/picture_decoder.h"
#include "core/tasks/task_job.h"
#include "core/tasks/task_manager.h"

namespace tavrin {

const char* const kRegenerationAnalysisPrompt =
    "请详细分析这张图片的内容，包括主体、环境、动作、表情、光影、风格等细节。请用中文回答。";

namespace {

// Caps the remembered source-to-upload pairs; rememberUpload drops the oldest pairs beyond this
// count.
constexpr size_t kRegenRememberedUploads = 32;
// Seeds are drawn from 0 up to one less than this limit.
constexpr int64_t kRegenSeedLimit = 100000000000000;  // 10^14
constexpr const char* kRegenAnalysisFailed = "图片分析失败";
constexpr const char* kRegenRefinementFailed = "提示词生成失败";

// Removes every block from `open` to `close` (letter case of the tags ignored); a block that
// never closes runs to the end. Calls `removed` with each block's inside.
std::string withoutTaggedBlocks(const std::string& text, std::string_view open, std::string_view close,
                          const std::function<void(std::string_view)>& removed = {}) {
  // Lowercasing works byte by byte and keeps the length, so every index found in the folded copy
  // points at the same place in `text`. The tags are searched as given, and the callers pass them
  // in lower case.
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  const std::string folded = lower(text);
  std::string out;
  size_t at = 0;
  while (true) {
    const size_t start = folded.find(open, at);
    if (start == std::string::npos) break;
    // Keeps the text between the previous block's end and this block's start.
    out.append(text, at, start - at);
    const size_t inside = start + open.size();
    const size_t end = folded.find(close, inside);
    // For a block that never closes, the callback receives everything after the opening tag.
    if (removed) removed(std::string_view(text).substr(inside, end == std::string::npos ? std::string::npos : end - inside));
    // A block that never closes swallows the rest of the text, so nothing after it is appended.
    if (end == std::string::npos) return out;
    at = end + close.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

bool isLoopbackAddress(const std::string& address) {
  return (address.starts_with("http://") || address.starts_with("https://")) &&
         (address.find("localhost") != std::string::npos || address.find("127.0.0.1") != std::string::npos);
}

std::string pictureMimeType(std::string_view bytes) {
  // Anything the sniffer does not call JPEG or WebP is labelled PNG.
  const std::string_view kind = sniffContent(bytes);
  if (kind == "JPEG") return "image/jpeg";
  if (kind == "WebP") return "image/webp";
  return "image/png";
}

int64_t regenerationSeed() {
  // Each thread has one engine, seeded once, so concurrent renders need no lock.
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, kRegenSeedLimit - 1)(engine);
}

std::string regenerationTaskType(const std::string& kind) {
  // "character" and "scene" pass through as the task type; "frame" and any other kind become
  // "storyboard".
  if (kind == "character" || kind == "scene") return kind;
  return "storyboard";
}

}  // namespace

std::string refinementRequest(const std::string& description, const std::string& request) {
  // With a description, the model is told to merge the described picture with the request. With an
  // empty description, as when refine runs without analysis, only the request is given.
  if (!description.empty()) {
    return "基于以下图片描述：\n" + description + "\n\n用户的修改需求是：\n" + request +
           "\n\n请生成一段高质量的 Stable Diffusion 英文提示词 (Prompt)，融合原始画面特征和用户的修改需求。\n"
           "只返回英文提示词，不要包含其他解释。";
  }
  return "用户希望生成一张图片，需求如下：\n" + request +
         "\n\n请生成一段高质量的 Stable Diffusion 英文提示词 (Prompt)。\n只返回英文提示词，不要包含其他解释。";
}

std::string promptFromAnswer(const std::string& answer) {
  std::optional<std::string> fenced;
  // Think blocks are removed first, so a fence quoted inside the reasoning is never taken as the
  // prompt.
  const std::string thoughtless = withoutTaggedBlocks(answer, "<think>", "</think>");
  const std::string rest = withoutTaggedBlocks(thoughtless, "```", "```", [&](std::string_view inside) {
    // Only the first fenced block is kept as the fallback; later blocks are still removed.
    if (fenced) return;
    // A language tag ("```text") stands alone on the fence's first line.
    const size_t line = inside.find('\n');
    // For example, the inside "text\nnight street\n" has the first line "text", which contains no
    // space, so that line is dropped and "night street" remains. A first line such as "a cat" is
    // kept. An empty first line is dropped the same way.
    if (line != std::string_view::npos && inside.substr(0, line).find(' ') == std::string_view::npos)
      inside.remove_prefix(line + 1);
    fenced = std::string(utf8Trim(inside));
  });
  std::string prompt(utf8Trim(rest));
  // Text outside the fences wins; the fenced content is used only when nothing else is left.
  if (prompt.empty() && fenced) prompt = *fenced;
  return prompt;
}

std::pair<int, int> regenerationSize(const std::string& aspectRatio) {
  // The part before the colon and the part after it are parsed separately. For "16:9", 16 > 9
  // gives a landscape 1280 x 720.
  const std::string ratio = aspectRatio.empty() ? "9:16" : aspectRatio;
  const auto colon = ratio.find(':');
  double width = 0, height = 0;
  try {
    width = std::stod(ratio.substr(0, colon));
    height = colon == std::string::npos ? 0 : std::stod(ratio.substr(colon + 1));
  } catch (const std::exception&) {
  }
  if (width > height) return {1280, 720};
  return {720, 1280};
}

bool isRemotePictureAddress(const std::string& address) {
  return (address.starts_with("http://") || address.starts_with("https://")) && !isLoopbackAddress(address);
}

Regeneration::Regeneration(Scheduler& loop, JobPool& pool, TaskList& tasks, EventBus& events,
                           const ImageServices& images, RegenerationContext context)
    : loop_(loop), pool_(pool), tasks_(tasks), events_(events), images_(images), context_(std::move(context)) {}

// Renders still running are cancelled, and their posted completions do nothing once alive_ is
// gone.
Regeneration::~Regeneration() { cancelAll(); }

void Regeneration::cancelAll() {
  // This only asks the task manager to cancel; each render's completion on the loop removes its
  // own id from running_.
  for (const auto& id : running_) tasks_.taskManager().cancel(id);
}

std::optional<std::string> Regeneration::rememberedUpload(const std::string& imageUrl) const {
  std::lock_guard lock(uploadsMutex_);
  // The search runs newest first, though rememberUpload keeps at most one entry per address
  // anyway.
  for (auto it = uploads_.rbegin(); it != uploads_.rend(); ++it)
    if (it->first == imageUrl) return it->second;
  return std::nullopt;
}

void Regeneration::rememberUpload(const std::string& imageUrl, const std::string& uploaded) {
  std::lock_guard lock(uploadsMutex_);
  // Removing any earlier entry for the same source keeps one entry per address and moves it to the
  // newest end.
  std::erase_if(uploads_, [&](const auto& entry) { return entry.first == imageUrl; });
  uploads_.emplace_back(imageUrl, uploaded);
  while (uploads_.size() > kRegenRememberedUploads) uploads_.pop_front();
}

std::string Regeneration::modelAddress(const std::string& imageUrl, bool upload, std::optional<std::string>* uploaded,
                                       const CancelToken& cancel) {
  // A remote address is passed on unchanged, with no reading and no upload.
  if (isRemotePictureAddress(imageUrl)) return imageUrl;
  // Anything else is read here: a data: address, a local media URL, a path (within the allowed
  // folders), or a picture served on this machine.
  std::string bytes;
  try {
    // These forms are read through base64ToBlob within images_.scope; the tests show a file
    // outside the allowed folders failing with "Access denied".
    if (imageUrl.starts_with("data:") || imageUrl.find("asset.localhost") != std::string::npos || isLoopbackAddress(imageUrl)) {
      bytes = base64ToBlob(json(imageUrl), images_.scope, cancel);
    } else {
      // Any other address must yield an absolute path. That path is read through a local media
      // URL, so the same scope check applies to it.
      const std::string path = pathFromLocalMediaUrl(imageUrl);
      if (path.empty() || !std::filesystem::path(path).is_absolute()) throw Error("Unsupported picture address");
      bytes = base64ToBlob(json(localMediaUrl(path)), images_.scope, cancel);
    }
    // Decoding rejects files that are not pictures before anything leaves the program.
    decodePicture(bytes);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("无法读取图片: ") + e.what());
  }
  const std::string mimeType = pictureMimeType(bytes);
  if (upload) {
    // The uploaded file name follows the sniffed type, for example "image_analysis.png".
    const std::string extension = mimeType == "image/jpeg" ? "jpg" : mimeType == "image/webp" ? "webp" : "png";
    try {
      const std::string url = images_.imageHost.uploadImage({"image_analysis." + extension, mimeType, bytes}, cancel);
      // The copy is remembered only on success, so a later refine of the same address reuses it.
      rememberUpload(imageUrl, url);
      if (uploaded) *uploaded = url;
      return url;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      // The model still gets the picture, only not through the host.
      log::warn(std::string("[ImageRegeneration] Upload failed, sending the picture itself: ") + e.what());
    }
  }
  // When no upload was asked for, or the upload failed, the bytes travel inline as a data:
  // address.
  return "data:" + mimeType + ";base64," + base64Encode(bytes);
}

std::shared_ptr<const ScriptGenerator> Regeneration::providerFor(const std::string& functionId) {
  // A missing callback gives the same message as a missing endpoint.
  if (!context_.scriptProvider) throw Error("无法调用视觉模型进行分析，请检查接口配置。");
  // The callback must run on the loop, so this call blocks the job thread until the callback
  // returns.
  return invokeOnLoop(loop_, [&] { return context_.scriptProvider(functionId); });
}

RegenerationAnalysis Regeneration::analyze(const std::string& imageUrl, const CancelToken& cancel) {
  try {
    cancel.throwIfCancelled();
    // A blank address throws inside the try, so it is logged and shown like any other analysis
    // failure.
    if (utf8Trim(imageUrl).empty()) throw Error("没有可分析的图片");
    RegenerationAnalysis analysis;
    // An upload is asked for here; on success, the host's address is stored in
    // analysis.uploadedUrl.
    const std::string address = modelAddress(imageUrl, true, &analysis.uploadedUrl, cancel);
    const auto provider = providerFor("image_understanding");
    log::info("[ImageRegeneration] analysing the picture");
    analysis.description = std::string(utf8Trim(provider->generateScript(kRegenerationAnalysisPrompt, "", cancel, {address}, std::nullopt)));
    // An answer that arrives after cancellation is discarded as cancelled.
    cancel.throwIfCancelled();
    return analysis;
  } catch (const std::exception& e) {
    // Any failure while the token is cancelled becomes CancelledError and shows no notice.
    if (dynamic_cast<const CancelledError*>(&e) || cancel.cancelled()) throw CancelledError("已取消");
    log::error(std::string("[ImageRegeneration] analysis failed: ") + e.what());
    events_.notice(kRegenAnalysisFailed, e.what(), "destructive");
    throw;
  }
}

std::string Regeneration::refine(const std::string& description, const std::string& request,
                                 const std::string& imageUrl, const CancelToken& cancel) {
  // The blank request is checked outside the try, so it shows only its own notice and not the
  // refinement-failure notice as well.
  if (utf8Trim(request).empty()) {
    events_.notice("请输入修改需求", "", "destructive");
    throw Error("请输入修改需求");
  }
  try {
    cancel.throwIfCancelled();
    std::vector<std::string> images;
    if (!utf8Trim(imageUrl).empty()) {
      // A copy uploaded by an earlier analyze of the same address is reused, so nothing is
      // uploaded again.
      if (auto uploaded = rememberedUpload(imageUrl)) {
        images.push_back(*uploaded);
      } else {
        try {
          // No upload is asked for here, so a local picture goes as a data: address. A read
          // failure just leaves `images` empty.
          images.push_back(modelAddress(imageUrl, false, nullptr, cancel));
        } catch (const CancelledError&) {
          throw;
        } catch (const std::exception& e) {
          // The request carries the description; it still reads without the picture.
          log::warn(std::string("[ImageRegeneration] refining without the picture: ") + e.what());
        }
      }
    }
    // The description and request are also passed as a JSON object in the last argument of
    // generateScript.
    const json context = {{"_is_context", true}, {"description", description}, {"userRequest", request}};
    const auto provider = providerFor("prompt_refinement");
    const std::string answer =
        provider->generateScript(refinementRequest(description, request), "", cancel, images, context.dump());
    cancel.throwIfCancelled();
    return promptFromAnswer(answer);
  } catch (const std::exception& e) {
    // Cancellation is handled as in analyze: any failure under a cancelled token becomes
    // CancelledError, with no notice.
    if (dynamic_cast<const CancelledError*>(&e) || cancel.cancelled()) throw CancelledError("已取消");
    log::error(std::string("[ImageRegeneration] refinement failed: ") + e.what());
    events_.notice(kRegenRefinementFailed, e.what(), "destructive");
    throw;
  }
}

std::string Regeneration::render(const RegenerationRender& render) {
  const std::string prompt(utf8Trim(render.prompt));
  if (prompt.empty()) throw Error("请先生成或输入提示词");
  // Without a readSetup callback, the default ImageSetup has no project, so the render is refused.
  ImageSetup setup = context_.readSetup ? context_.readSetup() : ImageSetup{};
  if (!setup.project) throw Error("请先打开一个项目");
  const auto [width, height] = regenerationSize(setup.project->aspectRatio);

  json request = {{"text", prompt},           {"width", width},
                  {"height", height},         {"steps", 25},
                  {"seed", regenerationSeed()},     {"functionId", "image_regeneration"}};
  // An empty or "default" workflow leaves the key out, so the backend's built-in graphs are used.
  if (render.workflowId && !render.workflowId->empty() && *render.workflowId != "default")
    request["workflowId"] = *render.workflowId;
  if (render.configId && !render.configId->empty()) request["configId"] = *render.configId;
  // Image-to-image needs a source, and the strength is clamped: 0.05 becomes 0.1 and 1.5 becomes
  // 1.0. Without a source, the request carries no denoise at all.
  if (render.useSource && !render.imageUrl.empty()) {
    request["referenceImage"] = render.imageUrl;
    request["denoise"] = std::clamp(render.denoise, 0.1, 1.0);
  }

  auto job = std::make_shared<TaskJob>(
      tasks_, NewTask{render.assetId, render.assetName.empty() ? "AI 重绘" : render.assetName, regenerationTaskType(render.kind),
                      TaskKind::Regeneration, "正在生成新图片..."});
  request["taskId"] = job->id();
  // The id stays tracked until the completion below removes it, so cancelAll can reach the task
  // meanwhile.
  running_.push_back(job->id());
  // The seed is kept so that the finished task reports it even when the result carries none.
  const json seed = request["seed"];
  log::info("[ImageRegeneration] rendering: " + prompt);
  // alive_ is held weakly, so if the Regeneration is destroyed first, both the job and its
  // completion return without touching it.
  pool_.post([this, life = std::weak_ptr<int>(alive_), job, seed, request = std::move(request),
              setup = std::move(setup)]() mutable {
    if (!life.lock()) return;
    const CancelToken cancel = job->token();
    std::optional<ImageResult> result;
    std::string failure;
    bool cancelled = false;
    try {
      // Generation runs on a pool thread, and progress text reaches the task through job->step.
      result = runImageGeneration(request, ImageJobContext{images_, std::move(setup), cancel,
                                                           [job](const std::string& text) { job->step(text); }});
    } catch (const std::exception& e) {
      // Cancellation is recognised by the exception type, by the token, or by the error text
      // through isCancellationMessage.
      cancelled = dynamic_cast<const CancelledError*>(&e) || cancel.cancelled() || isCancellationMessage(e.what());
      failure = e.what();
      log::error("[ImageRegeneration] render failed: " + failure);
    }
    // Finishing moves back to the loop, the only place where running_ and the task are changed.
    loop_.post([this, life, job, seed, result = std::move(result), failure, cancelled] {
      if (!life.lock()) return;
      std::erase(running_, job->id());
      // A result that arrives after the task was cancelled fails the task as cancelled instead of
      // succeeding.
      if (result && !job->token().cancelled()) {
        json done = {{"progress", 100}, {"currentStep", "生成完成"}, {"resultUrl", result->imageUrl},
                     {"resourceId", result->resourceId}};
        done["seed"] = result->seed ? *result->seed : seed;
        job->succeed(std::move(done));
      } else if (result || cancelled) {
        job->fail(CancelledError(), {}, json{{"error", "已取消"}, {"currentStep", "已取消"}});
        events_.notice("任务已取消");
      } else {
        job->fail(failure, {{"currentStep", "生成失败"}});
        events_.notice("图片生成失败", failure, "destructive");
      }
    });
  });
  // Returns at once; the outcome reaches the caller through the task list.
  return job->id();
}

}  // namespace tavrin

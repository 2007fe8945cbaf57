/*
 * Runs one image generation request and turns the answer into a saved media result.
 * runImageGeneration picks an endpoint and a function id, then takes one of three routes: an API
 * workflow when a mapping takes the function over and no camera setting is enabled, the ComfyUI
 * provider when the endpoint's provider is "comfyui", and otherwise a webhook. Each route ties its
 * work to the request's task through TaskControl and uses that control's token for cancellation.
 * Every route ends in saveResult, which checks that the bytes are a picture before registering
 * them with the media store. readImageSetup gathers beforehand the settings, mappings and current
 * story a job reads.
 */
#include "core/pipeline/image_generation.h"

#include "core/tasks/task_control.h"

#include <fmt/format.h>

#include "core/api_workflow/api_workflow_engine.h"
#include "core/assets/media_registry.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_provider.h"
#include "core/media/image_source.h"
#include "core/media/picture_decoder.h"
#include "core/net/http_client.h"
#include "core/net/status_text.h"
#include "core/pipeline/angle_prompt.h"
#include "core/pipeline/webhook_image.h"
#include "core/project/settings_store.h"
#include "core/project/story_store.h"
#include "core/tasks/task_manager.h"

namespace tavrin {

namespace {

// Thrown only when no endpoint can be chosen and no API workflow takes the request over.
constexpr const char* kNoImageEndpoint = "请在设置中配置并指定\"ComfyUI 生图 (通用)\"接口";
// Time allowed for downloading a result picture: 120 seconds.
constexpr std::chrono::milliseconds kResultDownloadLimit{120000};

// A missing member and a non-string member both give an empty string, so hasText treats them
// alike.
std::string textOf(const json& request, const char* name) {
  auto it = request.find(name);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool hasText(const json& request, const char* name) { return !textOf(request, name).empty(); }

// Non-string entries become empty strings instead of being dropped, so indexes keep lining up with
// characterNames.
std::vector<std::string> textsOf(const json& request, const char* name) {
  std::vector<std::string> out;
  auto it = request.find(name);
  if (it == request.end() || !it->is_array()) return out;
  for (const auto& v : *it) out.push_back(v.is_string() ? v.get<std::string>() : std::string());
  return out;
}

// enable must be a JSON boolean true; a number or a string does not switch the camera on.
bool cameraEnabled(const json& request) {
  auto it = request.find("cameraParams");
  if (it == request.end() || !it->is_object()) return false;
  auto enable = it->find("enable");
  return enable != it->end() && enable->is_boolean() && enable->get<bool>();
}

// Every step is logged; onStep is optional.
void reportStep(const ImageJobContext& job, const std::string& text) {
  log::info("[Task Log] " + text);
  if (job.onStep) job.onStep(text);
}

// --- Pictures a backend answered with --------------------------------------------------------

// The bytes behind an answer's address. Local media URLs are never read on a server's word.
std::string answerBytes(const std::string& address, const ImageJobContext& job, const CancelToken& cancel) {
  const std::string trimmed(utf8Trim(address));
  // Any address containing asset.localhost is refused outright, whatever its scheme.
  if (trimmed.find("asset.localhost") != std::string::npos) throw Error("Unsupported picture address: " + trimmed);
  if (trimmed.starts_with("http://") || trimmed.starts_with("https://")) {
    reportStep(job, "正在下载生成的图片...");
    HttpRequest request;
    request.url = trimmed;
    request.timeout = kResultDownloadLimit;
    const HttpResponse answer = HttpClient::send(request, cancel);
    // A failed status becomes an Error carrying the status text, and nothing is saved.
    if (!answer.ok()) throw Error("Request failed with status: " + statusText(answer.status));
    return answer.body;
  }
  // Anything that is not http(s) is taken as picture data rather than as an address.
  return base64ToBlob(json(trimmed));  // a data: address or bare base64
}

// Only a picture is a result: an error page, an empty body or a damaged file fails here,
// before anything is saved. Gives the file extension the bytes call for.
std::string checkedPictureExtension(const std::string& bytes) {
  if (bytes.empty()) throw Error("Not a picture: empty data");
  decodePicture(bytes);
  // The extension follows the sniffed kind: JPEG gives jpg, WebP gives webp, and every other kind
  // gives png.
  const std::string_view kind = sniffContent(bytes);
  if (kind == "JPEG") return "jpg";
  if (kind == "WebP") return "webp";
  return "png";
}

ImageResult saveResult(const std::string& bytes, std::optional<json> seed, const ImageJobContext& job,
                       const CancelToken& cancel) {
  const std::string extension = checkedPictureExtension(bytes);
  // Cancellation is checked after the picture check and before saving, so a job cancelled by then
  // stores nothing.
  cancel.throwIfCancelled();
  // Without a current project, the media is saved with no project id.
  const std::optional<std::string> projectId =
      job.setup.project ? std::optional<std::string>(job.setup.project->id) : std::nullopt;
  const SavedMedia saved = job.services.media.saveAndRegister(projectId, MediaData::bytes(bytes), MediaKind::image,
                                                              std::nullopt, extension, cancel);
  return {saved.url, saved.resourceId, std::move(seed)};
}

// --- Choices ---------------------------------------------------------------------------------

const ApiConfig* chooseEndpoint(const json& request, const ImageSetup& setup) {
  // The request's configId comes first, then the default ComfyUI id. If neither names a known
  // config, the first ComfyUI config is used, else nothing. A config named by id is taken even if
  // it is not ComfyUI.
  std::string id = textOf(request, "configId");
  if (id.empty() && setup.defaultComfyUiImageConfigId) id = *setup.defaultComfyUiImageConfigId;
  for (const auto& c : setup.apiConfigs)
    if (!id.empty() && c.id == id) return &c;
  for (const auto& c : setup.apiConfigs)
    if (c.provider == "comfyui") return &c;
  return nullptr;
}

// A mapping counts only when takesOver() holds; an existing mapping that does not take over is
// treated like no mapping.
const ApiMapping* takingOver(const ImageSetup& setup, const std::string& functionId) {
  auto it = setup.mappings.find(functionId);
  return it != setup.mappings.end() && it->second.takesOver() ? &it->second : nullptr;
}

// An explicit functionId always wins. The end-frame function is chosen only when its mapping takes
// over and the request targets the end frame or carries a reference image; otherwise it is
// storyboard_image.
std::string chooseFunction(const json& request, const ImageSetup& setup) {
  if (hasText(request, "functionId")) return textOf(request, "functionId");
  const bool reference = hasText(request, "referenceImage") || hasText(request, "referenceImageBase64");
  if (takingOver(setup, "storyboard_end_frame") && (textOf(request, "targetFrame") == "end" || reference))
    return "storyboard_end_frame";
  return "storyboard_image";
}

std::string promptOf(const json& request, const ImageSetup& setup) {
  std::string prompt = textOf(request, "text");
  // The project's style prompt is appended after ", " whenever there is one.
  if (setup.project && !setup.project->stylePrompt.empty()) prompt += ", " + setup.project->stylePrompt;
  return prompt;
}

// --- API workflow route ----------------------------------------------------------------------

class WorkflowUploads {
 public:
  // Holds references to the job and the token, so it must not outlive them; runApiRoute makes one
  // per run, and its upload cache lasts that run.
  WorkflowUploads(const ImageJobContext& job, const CancelToken& cancel) : job_(job), cancel_(cancel) {}

  // A public address for the picture: remote addresses pass unchanged, anything else goes to
  // the image host (once per file name and run).
  std::string publicAddress(const std::string& source, const std::string& fileName) {
    if ((source.starts_with("http://") || source.starts_with("https://")) &&
        source.find("localhost") == std::string::npos && source.find("127.0.0.1") == std::string::npos)
      return source;
    // The cache is keyed by file name, so a second source under the same name in one run gets the
    // first upload's address.
    auto done = uploaded_.find(fileName);
    if (done != uploaded_.end()) return done->second;
    reportStep(job_, "正在上传图片: " + fileName + "...");
    try {
      ImageFile file{fileName, mediaTypeOf(source), base64ToBlob(json(source), job_.services.scope, cancel_)};
      // The media type comes from a data: prefix when it is valid; otherwise the bytes are
      // sniffed, with PNG for anything that is neither JPEG nor WebP.
      if (file.mimeType.empty()) {
        const std::string_view kind = sniffContent(file.bytes);
        file.mimeType = kind == "JPEG" ? "image/jpeg" : kind == "WebP" ? "image/webp" : "image/png";
      }
      const std::string url = job_.services.imageHost.uploadImage(file, cancel_);
      uploaded_[fileName] = url;
      return url;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      throw Error("图片上传失败 (" + fileName + "): " + e.what());
    }
  }

 private:
  // "data:image/png;base64,…" gives "image/png"; a non-data source or an invalid type gives an
  // empty string.
  static std::string mediaTypeOf(const std::string& source) {
    if (!source.starts_with("data:")) return "";
    const auto end = source.find_first_of(";,");
    const std::string type = source.substr(5, end == std::string::npos ? std::string::npos : end - 5);
    return isValidMediaType(type) ? type : "";
  }

  const ImageJobContext& job_;
  const CancelToken& cancel_;
  std::map<std::string, std::string> uploaded_;
};

// Used only for log lines: data URLs print as [Base64], arrays are shown entry by entry, and other
// values are cut with utf8Head to 200.
std::string shownValue(const json& value) {
  if (value.is_string() && value.get_ref<const std::string&>().starts_with("data:")) return "[Base64]";
  if (value.is_array()) {
    json shown = json::array();
    for (const auto& v : value) shown.push_back(shownValue(v));
    return shown.dump();
  }
  const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
  return std::string(utf8Head(text, 200));
}

json workflowInputs(const json& request, const ApiMapping& mapping, const std::string& prompt,
                    const ImageJobContext& job, WorkflowUploads& uploads, const std::string& logPrefix) {
  const std::vector<std::string> characters = textsOf(request, "characterBase64s");
  const std::vector<std::string> names = textsOf(request, "characterNames");
  const std::string layer = textOf(request, "characterBase64");
  const std::string scene = textOf(request, "sceneBase64");

  // Each character's address with its description name; the single layer when there are not
  // several pictures.
  auto characterAddresses = [&]() {
    std::vector<std::pair<std::string, std::string>> out;  // address, name
    // With several pictures, each is uploaded as character_i.png and named from characterNames,
    // else by position: two unnamed pictures give 角色1 and 角色2.
    if (characters.size() > 1) {
      for (size_t i = 0; i < characters.size(); ++i)
        out.emplace_back(uploads.publicAddress(characters[i], fmt::format("character_{}.png", i)),
                         i < names.size() && !names[i].empty() ? names[i] : fmt::format("角色{}", i + 1));
    } else if (characters.size() == 1 || !layer.empty()) {
      // A single non-empty picture beats the layer; when that single entry is empty, the layer is
      // used instead.
      const std::string& only = characters.size() == 1 && !characters[0].empty() ? characters[0] : layer;
      const std::string name = characters.size() == 1 && !names.empty() && !names[0].empty() ? names[0] : "角色";
      if (!only.empty()) out.emplace_back(uploads.publicAddress(only, "character.png"), name);
    }
    return out;
  };

  json inputs = json::object();
  const ImageProject* project = job.setup.project ? &*job.setup.project : nullptr;
  for (const auto& [parameter, variable] : mapping.variableMap) {
    // Variables set to kIgnore or left empty get no input.
    if (variable == ApiMapping::kIgnore || variable.empty()) continue;
    json value;
    if (parameter == "prompt") {
      value = prompt;
    } else if (parameter == "negative_prompt" || parameter == "width" || parameter == "height" ||
               parameter == "seed" || parameter == "steps" || parameter == "denoise") {
      // These values pass through unchanged, but only when the request has them and they are not
      // null.
      if (!request.contains(parameter) || request[parameter].is_null()) continue;
      value = request[parameter];
    } else if (parameter == "character_image") {
      value = json::array();
      for (const auto& [address, name] : characterAddresses()) value.push_back(address);
    } else if (parameter == "scene_image") {
      if (scene.empty()) continue;
      value = uploads.publicAddress(scene, "scene.png");
    } else if (parameter == "reference_image") {
      std::string reference = textOf(request, "referenceImageBase64");
      if (reference.empty()) reference = textOf(request, "referenceImage");
      if (reference.empty()) continue;
      value = uploads.publicAddress(reference, "reference.png");
    } else if (parameter == "combined_input_images" || parameter == "combined_input_description") {
      // The scene comes first, then the characters, and each description is numbered by position:
      // a scene with characters A and B gives "图1: 场景参考图, 图2: A参考图, 图3: B参考图". The uploads cache
      // keeps the second call from uploading again.
      json images = json::array();
      std::vector<std::string> described;
      if (!scene.empty()) {
        images.push_back(uploads.publicAddress(scene, "scene.png"));
        described.push_back(fmt::format("图{}: 场景参考图", images.size()));
      }
      for (const auto& [address, name] : characterAddresses()) {
        images.push_back(address);
        described.push_back(fmt::format("图{}: {}参考图", images.size(), name));
      }
      if (parameter == "combined_input_images") {
        value = images;
      } else {
        std::string joined;
        for (const auto& d : described) joined += (joined.empty() ? "" : ", ") + d;
        value = joined;
      }
    } else if (parameter == "project_width" || parameter == "project_height" || parameter == "aspect_ratio") {
      if (!project) continue;
      // Only the exact ratio "9:16" counts as upright: defaults are 768 × 1344 when upright and
      // 1024 × 576 otherwise, and the request's width and height override them.
      const bool upright = project->aspectRatio == "9:16";
      if (parameter == "aspect_ratio") value = project->aspectRatio;
      else if (parameter == "project_width") value = request.contains("width") && !request["width"].is_null() ? request["width"] : json(upright ? 768 : 1024);
      else value = request.contains("height") && !request["height"].is_null() ? request["height"] : json(upright ? 1344 : 576);
    } else {
      // Parameter names not handled above produce no input.
      continue;
    }
    log::info(fmt::format("{}   - 映射: [{}] -> [{}]: {}", logPrefix, parameter, variable, shownValue(value)));
    inputs[variable] = std::move(value);
  }
  return inputs;
}

std::optional<std::string> workflowPicture(const json& data) {
  if (!data.is_object()) return std::nullopt;
  // The search runs in order: image_url, output and image, then the first entry of images, then
  // any string member starting with "http" or "data:image". That last scan follows
  // nlohmann::json's key-sorted object order.
  for (const char* key : {"image_url", "output", "image"}) {
    auto it = data.find(key);
    if (it != data.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) return it->get<std::string>();
  }
  auto images = data.find("images");
  if (images != data.end() && images->is_array() && !images->empty() && (*images)[0].is_string())
    return (*images)[0].get<std::string>();
  for (const auto& [name, value] : data.items()) {
    if (!value.is_string()) continue;
    const auto& text = value.get_ref<const std::string&>();
    if (text.starts_with("http") || text.starts_with("data:image")) return text;
  }
  return std::nullopt;
}

ImageResult runApiRoute(const json& request, const ApiMapping& mapping, const ApiWorkflowItem& workflow,
                        const std::string& path, const ImageJobContext& job) {
  const std::string prefix = "[API Designer: " + path + "]";
  log::info(fmt::format("{} 接管图片生成: {}", prefix, mapping.functionId));
  reportStep(job, "正在调用 API 工作流: " + path);
  // The run is bound to the request's task, and the control's token is used for everything that
  // follows.
  TaskControl control(job.services.tasks, textOf(request, "taskId"), job.cancel);
  const CancelToken cancel = control.token();

  WorkflowUploads uploads(job, cancel);
  const json inputs = workflowInputs(request, mapping, promptOf(request, job.setup), job, uploads, prefix);
  // Non-array nodes or edges are replaced with empty arrays before running.
  const json nodes = workflow.nodes.is_array() ? workflow.nodes : json::array();
  const json edges = workflow.edges.is_array() ? workflow.edges : json::array();
  const ApiRunResult run = executeApiWorkflow(nodes, edges, inputs, {}, cancel);
  if (!run.success) {
    // A failure counts as cancellation when the token is cancelled or the error message says so;
    // it then surfaces as CancelledError instead of Error.
    if (cancel.cancelled() || isCancellationMessage(run.error)) throw CancelledError();
    throw Error(run.error.empty() ? "API 工作流执行失败" : run.error);
  }
  const std::optional<std::string> picture = workflowPicture(run.data);
  if (!picture) throw Error("API 工作流执行成功，但在输出中未找到有效的图片 URL (image_url/output)");
  // A picture from an API workflow carries no seed.
  return saveResult(answerBytes(*picture, job, cancel), std::nullopt, job, cancel);
}

// --- ComfyUI and webhook routes --------------------------------------------------------------

std::optional<int64_t> integerOf(const json& request, const char* name) {
  auto it = request.find(name);
  if (it == request.end() || !it->is_number()) return std::nullopt;
  // Floating values are cut toward zero by the cast: 3.7 gives 3.
  return it->is_number_integer() ? it->get<int64_t>() : static_cast<int64_t>(it->get<double>());
}

std::optional<double> numberOf(const json& request, const char* name) {
  auto it = request.find(name);
  return it != request.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

std::string bareBase64(const std::string& picture) {
  if (!picture.starts_with("data:")) return picture;
  const auto comma = picture.find(',');
  // A data: string without a comma gives an empty string, which angleInput skips.
  return comma == std::string::npos ? std::string() : picture.substr(comma + 1);
}

// A picture with nothing on it: the character layer of a frame without characters, sent only
// so the server does not fall back to text-to-image. Undecodable data is left for the server
// to refuse.
bool isBlankPicture(const std::string& picture) {
  try {
    const Picture decoded = decodePicture(base64ToBlob(json(picture)));
    // A picture without an alpha channel is never blank; otherwise the alpha byte of each
    // four-byte pixel must be zero.
    if (!decoded.hasAlpha()) return false;
    for (int y = 0; y < decoded.height(); ++y) {
      const uint8_t* px = decoded.row(y);
      for (int x = 0; x < decoded.width(); ++x)
        if (px[x * 4 + 3] != 0) return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The picture to re-render from another camera angle: the reference, else the layout, else the
// character layer (unless it is blank), else the scene.
std::optional<std::string> angleInput(const json& request) {
  for (const char* name : {"referenceImageBase64", "layoutBase64", "characterBase64", "sceneBase64"}) {
    const std::string picture = textOf(request, name);
    if (picture.empty()) continue;
    // A blank character layer is skipped, so the scene can be used instead.
    if (std::string_view(name) == "characterBase64" && isBlankPicture(picture)) continue;
    std::string bare = bareBase64(picture);
    if (!bare.empty()) return bare;
  }
  return std::nullopt;
}

// A request whose camera setting is enabled runs the angle graph on its input picture instead
// of the chosen workflow; without an input picture the chosen workflow runs as usual.
void applyAngleOverride(json& request) {
  log::info("[Generate] 检测到角度控制参数 (Angle Console)，启用独立工作流 override...");
  std::optional<std::string> input = angleInput(request);
  if (!input) {
    log::warn("[Generate] 角度控制启用但无有效输入图片，跳过 override");
    return;
  }
  const CameraSetting camera = cameraSettingOf(request["cameraParams"]);
  AngleParams params;
  params.imageBase64 = std::move(*input);
  params.prompt = buildAnglePrompt(camera.horizontal, camera.vertical, camera.zoom);
  params.horizontal = camera.horizontal;
  params.vertical = camera.vertical;
  params.zoom = camera.zoom;
  params.seed = integerOf(request, "seed");
  params.steps = integerOf(request, "steps");
  params.denoise = numberOf(request, "denoise");
  // The override replaces the chosen workflow: workflowId is removed so only the angle graph runs.
  request["workflowOverride"] = buildAngleGraph(AngleWorkflow::storyboard, params);
  request.erase("workflowId");
  log::info("[Generate] 已应用 Angle Control 工作流 override");
}

ImageResult runComfyRoute(json request, const ApiConfig& config, const std::string& prompt, const ImageJobContext& job) {
  TaskControl control(job.services.tasks, textOf(request, "taskId"), job.cancel);
  const CancelToken cancel = control.token();
  // The provider gets the prompt with the style words, not the editor's raw text.
  request["text"] = prompt;
  if (cameraEnabled(request)) applyAngleOverride(request);
  const std::shared_ptr<ComfyUIProvider> provider = job.services.comfyProvider(config);
  ComfyRunCallbacks callbacks;
  // onStep is copied into the callback, so log lines reach the caller the same way reportStep
  // does.
  callbacks.onLog = [onStep = job.onStep](const std::string& line) {
    log::info("[Task Log] " + line);
    if (onStep) onStep(line);
  };
  ComfyImageResult result = provider->generateImage(request, callbacks, cancel);
  // The seed the provider reports is kept with the result.
  return saveResult(result.blob, std::move(result.seed), job, cancel);
}

ImageResult runWebhookRoute(const json& request, const ApiConfig& config, const std::string& prompt,
                            const ImageJobContext& job) {
  // The request belongs to the task as well: a cancelled job must not land a picture later.
  TaskControl control(job.services.tasks, textOf(request, "taskId"), job.cancel);
  const CancelToken cancel = control.token();
  try {
    // The job's own webhookTarget is used when it is set; otherwise webhookRequestFor builds the
    // target from the config.
    const WebhookRequest target = job.webhookTarget ? job.webhookTarget(config, job.services.defaultWebhookUrl)
                                                    : webhookRequestFor(config, job.services.defaultWebhookUrl);
    WebhookPicture picture = runWebhookImage(target, prompt, request, cancel);
    std::optional<json> seed = picture.seed;
    // The seed from the answer wins; otherwise the request's own seed is used when it is present
    // and not null.
    if (!seed && request.contains("seed") && !request["seed"].is_null()) seed = request["seed"];
    // An answer that gives an address is fetched or decoded through answerBytes; otherwise its
    // bytes are used as they are.
    const std::string bytes = picture.address ? answerBytes(*picture.address, job, cancel) : picture.bytes;
    return saveResult(bytes, std::move(seed), job, cancel);
  } catch (const std::exception& e) {
    // Failures are logged and rethrown unchanged.
    log::error(std::string("Storyboard Generation failed: ") + e.what());
    throw;
  }
}

}  // namespace

ImageSetup readImageSetup(const SettingsStore& settings, const ApiMappingStore& mappings, const StoryStore& stories) {
  ImageSetup setup;
  setup.apiConfigs = settings.apiConfigs();
  setup.defaultComfyUiImageConfigId = settings.defaultComfyUiImageConfigId();
  setup.mappings = mappings.mappings();
  // The project is set only when a current story id exists and that story is found.
  if (const auto& id = stories.currentStoryId()) {
    if (const Story* story = stories.findStory(*id))
      setup.project = ImageProject{story->id, story->aspectRatio, story->stylePrompt};
  }
  return setup;
}

ImageResult runImageGeneration(const json& request, const ImageJobContext& job) {
  // A non-object request is refused, and cancellation is checked before any choice is made.
  if (!request.is_object()) throw Error("Invalid image request");
  job.cancel.throwIfCancelled();
  const ApiConfig* endpoint = chooseEndpoint(request, job.setup);
  const std::string functionId = chooseFunction(request, job.setup);

  // An enabled camera setting bypasses the takeover, so the request reaches the ComfyUI route and
  // its angle override.
  if (const ApiMapping* mapping = takingOver(job.setup, functionId); mapping && !cameraEnabled(request)) {
    // The workflow is looked up with false first, then with true.
    std::optional<ApiWorkflowItem> workflow = job.services.findApiWorkflow(mapping->apiId, false);
    if (!workflow) workflow = job.services.findApiWorkflow(mapping->apiId, true);
    // Only an item of type "workflow" runs; anything else falls through to the endpoint routes.
    // The log name falls back to the id.
    if (workflow && workflow->type == "workflow")
      return runApiRoute(request, *mapping, *workflow, workflow->name.empty() ? workflow->id : workflow->name, job);
  }

  // The endpoint is required only here, after the API route, so a takeover works even when no
  // endpoint is configured.
  if (!endpoint) throw Error(kNoImageEndpoint);
  const std::string prompt = promptOf(request, job.setup);
  if (endpoint->provider == "comfyui") return runComfyRoute(request, *endpoint, prompt, job);
  return runWebhookRoute(request, *endpoint, prompt, job);
}

}  // namespace tavrin

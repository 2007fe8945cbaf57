#pragma once
// The single entry of every image job (frames, character and scene pictures, camera angles,
// regeneration): chooses the endpoint and the function, runs the mapped API workflow, the
// ComfyUI server or the webhook, checks that the answer is a picture, and saves it into the
// job's own project. Blocks; runs on a job thread.
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/api_workflow/api_designer_provider.h"
#include "core/api_workflow/api_mapping_store.h"
#include "core/base/cancel_token.h"
#include "core/pipeline/image_host.h"
#include "core/pipeline/webhook_image.h"
#include "core/project/api_config.h"

namespace tavrin {

using json = nlohmann::json;

class ComfyUIProvider;
class FileScope;
class MediaRegistry;
class StoryStore;
class SettingsStore;
class TaskManager;

// The project a job belongs to, as it was when the job started.
struct ImageProject {
  std::string id;
  std::string aspectRatio;
  std::string stylePrompt;
};

// What a job reads from the stores when it starts and keeps to for its whole run, so a project
// switch or a settings change meanwhile never sends its picture elsewhere.
struct ImageSetup {
  std::vector<ApiConfig> apiConfigs;
  std::optional<std::string> defaultComfyUiImageConfigId;
  std::map<std::string, ApiMapping> mappings;
  std::optional<ImageProject> project;
};

// Reads the setup of a job for the open project. Call on the app loop.
ImageSetup readImageSetup(const SettingsStore& settings, const ApiMappingStore& mappings, const StoryStore& stories);

// The program's parts an image job uses; they outlive every job.
struct ImageServices {
  const MediaRegistry& media;
  TaskManager& tasks;
  const FileScope* scope = nullptr;  // local pictures to upload must lie inside it
  WorkflowFinder findApiWorkflow;
  std::function<std::shared_ptr<ComfyUIProvider>(const ApiConfig&)> comfyProvider;
  ImageHost imageHost;
  std::string defaultWebhookUrl;
};

struct ImageJobContext {
  const ImageServices& services;
  ImageSetup setup;
  CancelToken cancel;  // the caller's own; the request's task can cancel the job too
  std::function<void(const std::string& step)> onStep;
  // Where a webhook endpoint is reached, with or without its key; unset: webhookRequestFor.
  std::function<WebhookRequest(const ApiConfig& endpoint, const std::string& defaultWebhookUrl)> webhookTarget;
};

struct ImageResult {
  std::string imageUrl;    // the local media URL of the saved picture
  std::string resourceId;  // its record in the resource library
  std::optional<json> seed;  // the seed the backend reported
};

// `request` is an image request: `text` and the optional negative_prompt, width, height, seed,
// steps, denoise, characterBase64, characterBase64s, characterNames, sceneBase64, layoutBase64,
// referenceImage, referenceImageBase64, cameraParams, taskId, configId, workflowId, functionId,
// targetFrame. Throws Error with the message to show, or CancelledError.
ImageResult runImageGeneration(const json& request, const ImageJobContext& job);

}  // namespace tavrin

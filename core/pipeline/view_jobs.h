#pragma once
// The asset library's picture jobs, each one task of kind "view": a character's front, side or
// back view, all three in a row, a scene's picture, and the creation dialog's picture.
//
// A job reads the record (prompt, generation settings, views) when it starts and belongs to
// the record's project from then on: its pictures are saved into that project and its views
// are written into that project's library, whichever project is open by then. Each view is
// written as soon as it is made, into the images as they are stored at that moment, so edits
// of other fields (or other views) meanwhile are kept, and a three-view run that fails part-way
// keeps the views it made. A cancelled job writes nothing more. Seed -1 never reaches a
// service: a random seed below 4294967295 is drawn first.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/pipeline/image_generation.h"
#include "core/pipeline/view_generation.h"

namespace tavrin {

class AssetStore;
class EventBus;
class JobPool;
class Scheduler;
class TaskJob;

// "生成单张" (one view) and "一键生成三视图" (no view).
struct ViewGeneration {
  std::string characterId;
  std::optional<CharacterView> view;  // nothing: front, side and back in a row
  std::optional<std::string> configId;            // nothing: the default image endpoint
  std::optional<std::string> workflowId;          // the front view's workflow
  std::optional<std::string> sideBackWorkflowId;  // nothing: the camera-angle graph
};

struct SceneGeneration {
  std::string sceneId;
  std::optional<std::string> configId;
  std::optional<std::string> workflowId;
};

// The creation dialog's reference picture: exactly one of the three.
struct CreationReference {
  std::string resourceId;
  std::string assetId;
  std::string assetType;  // "character" or "scene"
  std::filesystem::path uploadPath;  // where the upload route placed the file
  std::string uploadName;
};

// "立即生成" of the creation dialog: a picture saved into the open project, no record.
struct CreationGeneration {
  std::string type = "character";  // or "scene"
  std::string prompt;
  int64_t width = 720;
  int64_t height = 1280;
  int64_t steps = 9;
  double denoise = 1;
  int64_t seed = -1;
  std::optional<std::string> configId;
  std::optional<std::string> workflowId;
  std::optional<CreationReference> reference;
};

// How view jobs reach projects, resources and settings; called on the app loop.
struct ViewJobContext {
  std::function<std::optional<ImageProject>(const std::string& projectId)> project;
  std::function<std::optional<std::string>()> currentProjectId;
  std::function<std::optional<nlohmann::json>(const std::string& resourceId)> findResource;
  // Endpoints, the default image endpoint and the function mappings as they are now.
  std::function<ImageSetup()> readSetup;
  std::function<ViewEndpoints()> readEndpoints;
  std::filesystem::path uploadDir;  // where the upload route places files
};

class ViewJobs {
 public:
  // The task's assetId of the creation dialog's job.
  static constexpr const char* kCreationAssetId = "temp_creation";

  ViewJobs(Scheduler& loop, JobPool& pool, AssetStore& assets, EventBus& events, const ImageServices& images,
           ViewJobContext context);
  ~ViewJobs();  // results that arrive later are dropped
  ViewJobs(const ViewJobs&) = delete;
  ViewJobs& operator=(const ViewJobs&) = delete;

  // On the loop: each starts its job and returns the task id at once. While a job of the same
  // asset (or of the creation dialog) is live, returns that job's task id and starts nothing.
  // Throws Error when the record, its project or the prompt is missing.
  std::string generateView(const ViewGeneration& request);
  std::string generateSceneImage(const SceneGeneration& request);
  std::string generateCreationImage(const CreationGeneration& request);
  // Stops every running job (the program is closing).
  void cancelAll();

  struct Plan;

 private:
  struct Live {
    std::string taskId;
    CancelToken token;
  };

  std::string start(Plan plan, const std::string& assetName, const std::string& type, const std::string& firstStep);
  std::optional<std::string> liveTask(const std::string& assetId) const;
  ImageProject projectOfRecord(const nlohmann::json& record) const;
  // On a job thread.
  void run(const std::shared_ptr<TaskJob>& job, const Plan& plan);
  void runCharacter(const std::shared_ptr<TaskJob>& job, const Plan& plan, const ImageJobContext& context);
  // On the loop.
  void storeView(const std::shared_ptr<TaskJob>& job, const Plan& plan, CharacterView view, const std::string& url,
                 std::optional<int64_t> seed);
  void succeed(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& url, int64_t seed);
  void fail(const std::shared_ptr<TaskJob>& job, const Plan& plan, const std::string& message, bool cancelled);

  Scheduler& loop_;
  JobPool& pool_;
  AssetStore& assets_;
  EventBus& events_;
  const ImageServices& images_;
  ViewJobContext context_;
  std::map<std::string, Live> live_;  // by asset id
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace tavrin

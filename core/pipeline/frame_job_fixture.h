#pragma once
// For the frame jobs' tests: the storyboard store, the task list and the resource library of a
// real program on a running app loop, two projects in temporary folders, a webhook endpoint and
// a ComfyUI server (the simulators, over real sockets), and pictures of known colours.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/assets/asset_store.h"
#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/comfyui/comfyui_provider.h"
#include "core/media/picture_decoder.h"
#include "core/media/test_pictures.h"
#include "core/pipeline/frame_job.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/storyboard_store.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_manager.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/generic_services.h"
#include "tools/sim/solid_png.h"

namespace tavrin::test {

using Rgb = std::array<int, 3>;

class FrameJobFixture {
 public:
  static constexpr const char* kProject = "p1";
  static constexpr const char* kOtherProject = "p2";
  static constexpr const char* kChapter = "c1";
  static constexpr const char* kOtherChapter = "c2";

  FrameJobFixture() : comfy(fastComfy()) {
    services.start();
    comfy.start();
    loop.start();
    projects[kProject] = ImageProject{kProject, "16:9", "电影感"};
    projects[kOtherProject] = ImageProject{kOtherProject, "9:16", ""};
    setup.apiConfigs = {webhookEndpoint("/url"), comfyEndpoint()};
    setup.defaultComfyUiImageConfigId = "hook";
    loop.invoke([this] { build(); });
  }
  ~FrameJobFixture() {
    loop.invoke([this] { jobs->cancelAll(); });
    pool.join();
    loop.invoke([this] {
      operations.reset();
      jobs.reset();
      storyboard.reset();
      assets.reset();
    });
    folders.flushWrites();
    loop.stop();
    comfy.stop();
    services.stop();
  }

  static sim::ComfyUiSimOptions fastComfy() {
    sim::ComfyUiSimOptions o;
    o.workPerNode = std::chrono::milliseconds(1);
    return o;
  }
  ApiConfig webhookEndpoint(const std::string& path) const {
    ApiConfig c;
    c.id = "hook";
    c.name = "钩子";
    c.provider = "n8n";
    c.baseUrl = services.webhookUrl() + path;
    c.timeout = 20000;
    return c;
  }
  ApiConfig comfyEndpoint() const {
    ApiConfig c;
    c.id = "comfy";
    c.name = "本地 ComfyUI";
    c.provider = "comfyui";
    c.baseUrl = comfy.baseUrl();
    c.timeout = 20000;
    return c;
  }

  // A picture of one colour saved in the project's Images folder; its local media URL.
  std::string picture(const std::string& name, int width, int height, Rgb colour,
                      const std::string& projectId = kProject) {
    folders.ensureProjectFolders(projectId);
    const auto path = folders.mediaFolder(projectId, MediaKind::image) / (name + ".png");
    writeFileAtomic(path, sim::solidPng(width, height, colour[0], colour[1], colour[2]));
    return localMediaUrl(path);
  }

  void setShots(const std::string& chapterId, json shots) {
    loop.invoke([&] { storyboard->setShots(chapterId, std::move(shots)); });
  }
  json shot(const std::string& id, const std::string& chapterId = kChapter) {
    return loop.invoke([&] {
      const json* s = findShot(*storyboard, chapterId, id);
      return s ? *s : json();
    });
  }
  std::string generate(FrameGeneration g) {
    if (g.chapterId.empty()) g.chapterId = kChapter;
    return loop.invoke([&] { return jobs->generate(g); });
  }
  json task(const std::string& id) {
    return loop.invoke([&] {
      for (const auto& t : assets->tasks())
        if (t.value("id", "") == id) return t;
      return json();
    });
  }
  // The task once its job has ended (its frame is written by then). A task cancelled from the
  // list shows "User Cancelled" at once; its job writes its own end a moment later.
  json finished(const std::string& taskId) {
    for (int i = 0; i < 3000; ++i) {
      json t = task(taskId);
      if (t.is_object() && t["status"] != "processing" && t.value("error", "") != "User Cancelled") return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << taskId << " did not end";
    return task(taskId);
  }
  json resourceList() {
    return loop.invoke([&] { return resources.resources(); });
  }
  // What the webhook received last.
  sim::WebhookRequest lastWebhookRequest() { return services.webhook().requests().back(); }
  static Picture decodedBase64(const std::string& text) { return decodePicture(base64Decode(text)); }
  static Rgb centre(const Picture& p) {
    const Rgba c = pixelAt(p, p.width() / 2, p.height() / 2);
    return {c[0], c[1], c[2]};
  }

  TempDir dir;
  ProjectFolders folders{dir.path()};
  AppLoop loop;
  JobPool pool{4};
  EventBus events;
  TaskManager taskManager;
  ResourceStore resources;
  MediaRegistry media{folders, loop, resources};
  sim::ServiceSim services;
  sim::ComfyUiSim comfy;

  std::map<std::string, ImageProject> projects;
  std::map<std::string, std::string> chapterProject = {{kChapter, kProject}, {kOtherChapter, kOtherProject}};
  json characters = json::array();  // of p1
  json scenes = json::array();      // of p1
  std::map<std::string, json> resourceRecords;
  ImageSetup setup;
  std::optional<MappedWorkflow> storedWorkflow;

  ImageServices images{media,
                       taskManager,
                       nullptr,
                       [](const std::string&, bool) -> std::optional<ApiWorkflowItem> { return std::nullopt; },
                       [this](const ApiConfig& config) {
                         return std::make_shared<ComfyUIProvider>(
                             config, ComfyUIProvider::Services{pool, loop.context().get_executor(),
                                                               [this](const std::string& id) -> std::optional<MappedWorkflow> {
                                                                 if (storedWorkflow && storedWorkflow->id == id) return storedWorkflow;
                                                                 return std::nullopt;
                                                               },
                                                               nullptr,
                                                               {}});
                       },
                       ImageHost("", ""),
                       ""};
  std::unique_ptr<StoryboardStore> storyboard;
  std::unique_ptr<AssetStore> assets;
  std::unique_ptr<FrameJobs> jobs;
  std::unique_ptr<FrameOperations> operations;

 private:
  void build() {
    StoryboardContext context;
    context.projectOfChapter = [this](const std::string& chapterId) -> std::optional<std::string> {
      auto it = chapterProject.find(chapterId);
      return it == chapterProject.end() ? std::nullopt : std::optional(it->second);
    };
    context.chapterIds = [this](const std::string& projectId) -> std::optional<std::vector<std::string>> {
      std::vector<std::string> ids;
      for (const auto& [chapter, project] : chapterProject)
        if (project == projectId) ids.push_back(chapter);
      return ids;
    };
    storyboard = std::make_unique<StoryboardStore>(loop, pool, events, &folders, context);
    assets = std::make_unique<AssetStore>(loop, taskManager, nullptr, &events);

    auto assetList = [this](const std::string& projectId, const std::string& listName) {
      if (projectId != kProject) return json::array();
      return listName == "characters" ? characters : scenes;
    };
    auto findResource = [this](const std::string& id) -> std::optional<json> {
      auto it = resourceRecords.find(id);
      return it == resourceRecords.end() ? std::nullopt : std::optional(it->second);
    };
    FrameJobContext jobContext;
    jobContext.projectOfChapter = [this](const std::string& chapterId) -> std::optional<ImageProject> {
      auto it = chapterProject.find(chapterId);
      if (it == chapterProject.end()) return std::nullopt;
      return projects.at(it->second);
    };
    jobContext.chapterIds = [chapterIds = context.chapterIds](const std::string& projectId) {
      return chapterIds(projectId).value_or(std::vector<std::string>{});
    };
    jobContext.assets = assetList;
    jobContext.findResource = findResource;
    jobContext.readSetup = [this] { return setup; };
    jobContext.findWorkflow = [this](const std::string& id) -> std::optional<MappedWorkflow> {
      if (storedWorkflow && storedWorkflow->id == id) return storedWorkflow;
      return std::nullopt;
    };
    jobs = std::make_unique<FrameJobs>(loop, pool, *storyboard, *assets, events, images, std::move(jobContext));
    operations = std::make_unique<FrameOperations>(loop, *storyboard, events, media, dir.path() / "uploads",
                                                   FrameOperationsContext{context.projectOfChapter, assetList, findResource});
  }
};

}  // namespace tavrin::test

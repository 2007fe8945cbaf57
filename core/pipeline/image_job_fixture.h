#pragma once
// What the picture jobs' tests share: the task list and the resource library of a real program
// on a running app loop, a job pool, two projects in temporary folders, a webhook endpoint and a
// ComfyUI server (the simulators, over real sockets), and pictures of known colours. A fixture
// for one kind of job adds its stores and jobs, builds them on the loop and ends them before
// this part stops the loop and the servers.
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
#include "core/pipeline/image_generation.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_manager.h"
#include "core/testsupport/comfy_history.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/generic_services.h"
#include "tools/sim/solid_png.h"

namespace tavrin::test {

using Rgb = std::array<int, 3>;

class ImageJobFixture {
 public:
  static constexpr const char* kProject = "p1";
  static constexpr const char* kOtherProject = "p2";

  ImageJobFixture() : comfy(fastComfy()) {
    services.start();
    comfy.start();
    loop.start();
    projects[kProject] = ImageProject{kProject, "16:9", "电影感"};
    projects[kOtherProject] = ImageProject{kOtherProject, "9:16", ""};
    setup.defaultComfyUiImageConfigId = "hook";
  }
  // The fixture for one kind of job has cancelled its jobs, joined the pool and dropped its
  // stores by now.
  ~ImageJobFixture() {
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
  // The webhook endpoint, reached at `path` on the webhook server.
  ApiConfig webhookEndpoint(const std::string& path = "") const {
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
  // The services the jobs generate pictures with: a ComfyUI endpoint runs `storedWorkflow`
  // when asked for it by id.
  ImageServices imageServices(std::string defaultWebhookUrl) {
    return ImageServices{media,
                         taskManager,
                         nullptr,
                         [](const std::string&, bool) -> std::optional<ApiWorkflowItem> { return std::nullopt; },
                         [this](const ApiConfig& config) {
                           return std::make_shared<ComfyUIProvider>(
                               config, ComfyUIProvider::Services{pool, loop.context().get_executor(),
                                                                 [this](const std::string& id) { return findStoredWorkflow(id); },
                                                                 nullptr,
                                                                 {}});
                         },
                         ImageHost("", ""),
                         std::move(defaultWebhookUrl)};
  }
  std::optional<MappedWorkflow> findStoredWorkflow(const std::string& id) const {
    if (storedWorkflow && storedWorkflow->id == id) return storedWorkflow;
    return std::nullopt;
  }
  std::optional<json> findResource(const std::string& id) const {
    auto it = resourceRecords.find(id);
    return it == resourceRecords.end() ? std::nullopt : std::optional(it->second);
  }

  // A picture of one colour saved in the project's Images folder; its local media URL.
  std::string picture(const std::string& name, int width, int height, Rgb colour,
                      const std::string& projectId = kProject) {
    folders.ensureProjectFolders(projectId);
    const auto path = folders.mediaFolder(projectId, MediaKind::image) / (name + ".png");
    writeFileAtomic(path, sim::solidPng(width, height, colour[0], colour[1], colour[2]));
    return localMediaUrl(path);
  }

  json task(const std::string& id) {
    return loop.invoke([&] {
      for (const auto& t : assets->tasks())
        if (t.value("id", "") == id) return t;
      return json();
    });
  }
  // The task once its job has ended (what it made is written by then). A task cancelled from
  // the list shows "User Cancelled" at once; its job writes its own end a moment later.
  json finished(const std::string& taskId) {
    for (int i = 0; i < 3000; ++i) {
      json t = task(taskId);
      if (t.is_object() && t["status"] != "processing" && t.value("error", "") != "User Cancelled") return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << taskId << " did not end";
    return task(taskId);
  }
  // The prompts the ComfyUI server ran, oldest first.
  std::vector<json> comfyPrompts() {
    std::vector<json> prompts;
    for (const auto& entry : comfyHistory(comfy.baseUrl())) prompts.push_back(entry["prompt"][2]);
    return prompts;
  }
  // The newest prompt the ComfyUI server ran; null when it ran none.
  json lastComfyPrompt() {
    const json entry = lastComfyHistoryEntry(comfy.baseUrl());
    return entry.is_null() ? json() : entry["prompt"][2];
  }
  static Picture decodedBase64(const std::string& text) { return decodePicture(base64Decode(text)); }
  static Rgb colourAt(const Picture& p, int x, int y) {
    const Rgba c = pixelAt(p, x, y);
    return {c[0], c[1], c[2]};
  }
  static Rgb centre(const Picture& p) { return colourAt(p, p.width() / 2, p.height() / 2); }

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
  ImageSetup setup;
  std::optional<MappedWorkflow> storedWorkflow;
  std::map<std::string, json> resourceRecords;
  std::unique_ptr<AssetStore> assets;  // built on the loop by the fixture for one kind of job
};

}  // namespace tavrin::test

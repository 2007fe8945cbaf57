#pragma once
// For the view jobs' tests: the asset store with two projects' libraries in temporary folders,
// the task list and the resource library of a real program on a running app loop, a webhook
// endpoint and a ComfyUI server (the simulators, over real sockets), and pictures of known
// colours.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "core/net/http_client.h"
#include "core/pipeline/view_jobs.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_manager.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/generic_services.h"
#include "tools/sim/solid_png.h"

namespace tavrin::test {

using Rgb = std::array<int, 3>;

class ViewJobFixture {
 public:
  static constexpr const char* kProject = "p1";
  static constexpr const char* kOtherProject = "p2";

  ViewJobFixture() : comfy(fastComfy()) {
    services.start();
    comfy.start();
    loop.start();
    projects[kProject] = ImageProject{kProject, "16:9", "电影感"};
    projects[kOtherProject] = ImageProject{kOtherProject, "9:16", ""};
    setup.apiConfigs = {webhookEndpoint(), comfyEndpoint()};
    setup.defaultComfyUiImageConfigId = "hook";
    images = std::make_unique<ImageServices>(ImageServices{
        media, taskManager, nullptr,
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
        ImageHost("", ""), services.webhookUrl() + "/url"});
    for (const char* p : {kProject, kOtherProject}) folders.ensureProjectFolders(p);
    loop.invoke([this] { build(); });
  }
  ~ViewJobFixture() {
    loop.invoke([this] { jobs->cancelAll(); });
    pool.join();
    // A job's end reaches the task list in two hops on the loop (its result, then the task).
    loop.invoke([] {});
    loop.invoke([] {});
    loop.invoke([this] {
      jobs.reset();
      assets->flushProjectWrites();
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
  ApiConfig webhookEndpoint() const {
    ApiConfig c;
    c.id = "hook";
    c.name = "钩子";
    c.provider = "n8n";
    c.baseUrl = services.webhookUrl();
    c.apiKey = "own-key";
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
    const auto path = folders.mediaFolder(projectId, MediaKind::image) / (name + ".png");
    writeFileAtomic(path, sim::solidPng(width, height, colour[0], colour[1], colour[2]));
    return localMediaUrl(path);
  }

  // Writes the project's library and opens it.
  void openProject(const std::string& projectId, const json& characters, const json& scenes = json::array()) {
    loop.invoke([&] { assets->flushProjectWrites(); });  // no earlier write lands over this file
    json file = {{"characters", characters}, {"scenes", scenes}, {"folders", json::array()}};
    const auto path = folders.projectFolder(projectId) / "data" / "assets.json";
    std::filesystem::create_directories(path.parent_path());
    writeFileAtomic(path, file.dump(2));
    open(projectId);
    for (int i = 0; i < 500 && characters.size() && !character(characters[0]["id"], projectId).is_object(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  void open(const std::string& projectId) {
    current = projectId;
    loop.invoke([&] { assets->loadAssets(projectId); });
    loop.invoke([&] { assets->flushProjectWrites(); });
    loop.invoke([] {});  // the lists read are shown by now
  }
  json record(const std::string& list, const std::string& id, const std::string& projectId) {
    return loop.invoke([&] {
      for (const auto& r : assets->projectList(projectId, list))
        if (r.value("id", "") == id) return r;
      return json();
    });
  }
  json character(const std::string& id, const std::string& projectId = kProject) {
    return record("characters", id, projectId);
  }
  std::string generate(const ViewGeneration& g) { return loop.invoke([&] { return jobs->generateView(g); }); }
  json task(const std::string& id) {
    return loop.invoke([&] {
      for (const auto& t : assets->tasks())
        if (t.value("id", "") == id) return t;
      return json();
    });
  }
  // The task once its job has ended (its views are written by then).
  json finished(const std::string& taskId) {
    for (int i = 0; i < 3000; ++i) {
      json t = task(taskId);
      if (t.is_object() && t["status"] != "processing" && t.value("error", "") != "User Cancelled") return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "task " << taskId << " did not end";
    return task(taskId);
  }
  // The notices so far (they are sent on the loop).
  std::vector<Notice> noticesSent() {
    return loop.invoke([&] { return notices; });
  }
  size_t resourceCount() {
    return loop.invoke([&] { return resources.resources().size(); });
  }
  std::vector<sim::WebhookRequest> webhookRequests() { return services.webhook().requests(); }
  // The prompts the ComfyUI server ran, oldest first.
  std::vector<json> comfyPrompts() {
    HttpRequest r;
    r.url = comfy.baseUrl() + "/history";
    const json history = json::parse(HttpClient::send(r).body);
    std::vector<std::pair<int, json>> numbered;
    for (const auto& [id, entry] : history.items()) numbered.emplace_back(entry["prompt"][0].get<int>(), entry["prompt"][2]);
    std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<json> out;
    for (auto& [n, prompt] : numbered) out.push_back(std::move(prompt));
    return out;
  }
  static Picture decodedBase64(const std::string& text) { return decodePicture(base64Decode(text)); }
  static Picture decodedFile(const std::string& url) { return decodePicture(readFile(pathFromLocalMediaUrl(url))); }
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
  std::string current = kProject;
  ImageSetup setup;
  ViewEndpoints endpoints;
  std::optional<MappedWorkflow> storedWorkflow;
  std::map<std::string, json> resourceRecords;
  std::vector<Notice> notices;
  std::unique_ptr<ImageServices> images;
  std::unique_ptr<AssetStore> assets;
  std::unique_ptr<ViewJobs> jobs;

 private:
  void build() {
    assets = std::make_unique<AssetStore>(loop, taskManager, &folders, &events);
    events.onNotice([this](const Notice& n) { notices.push_back(n); });
    ViewJobContext context;
    context.project = [this](const std::string& id) -> std::optional<ImageProject> {
      auto it = projects.find(id);
      return it == projects.end() ? std::nullopt : std::optional(it->second);
    };
    context.currentProjectId = [this]() -> std::optional<std::string> {
      return current.empty() ? std::nullopt : std::optional(current);
    };
    context.findResource = [this](const std::string& id) -> std::optional<json> {
      auto it = resourceRecords.find(id);
      return it == resourceRecords.end() ? std::nullopt : std::optional(it->second);
    };
    context.readSetup = [this] { return setup; };
    context.readEndpoints = [this] { return endpoints; };
    context.uploadDir = dir.path() / "uploads";
    jobs = std::make_unique<ViewJobs>(loop, pool, *assets, events, *images, std::move(context));
  }
};

}  // namespace tavrin::test

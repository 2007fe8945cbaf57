#pragma once
// For the view jobs' tests: the asset store with the two projects' libraries in their temporary
// folders and the view jobs, on top of the shared picture job fixture.
#include <vector>

#include "core/pipeline/image_job_fixture.h"
#include "core/pipeline/view_jobs.h"

namespace tavrin::test {

class ViewJobFixture : public ImageJobFixture {
 public:
  ViewJobFixture() {
    ApiConfig hook = webhookEndpoint();
    hook.apiKey = "own-key";
    setup.apiConfigs = {hook, comfyEndpoint()};
    images = std::make_unique<ImageServices>(imageServices(services.webhookUrl() + "/url"));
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
  // The notices so far (they are sent on the loop).
  std::vector<Notice> noticesSent() {
    return loop.invoke([&] { return notices; });
  }
  size_t resourceCount() {
    return loop.invoke([&] { return resources.resources().size(); });
  }
  std::vector<sim::WebhookRequest> webhookRequests() { return services.webhook().requests(); }
  static Picture decodedFile(const std::string& url) { return decodePicture(readFile(pathFromLocalMediaUrl(url))); }

  std::string current = kProject;
  ViewEndpoints endpoints;
  std::vector<Notice> notices;
  std::unique_ptr<ImageServices> images;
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
    context.findResource = [this](const std::string& id) { return findResource(id); };
    context.readSetup = [this] { return setup; };
    context.readEndpoints = [this] { return endpoints; };
    context.uploadDir = dir.path() / "uploads";
    jobs = std::make_unique<ViewJobs>(loop, pool, *assets, events, *images, std::move(context));
  }
};

}  // namespace tavrin::test

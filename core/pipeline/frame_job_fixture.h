/*
 * Builds the storyboard store, asset store, frame jobs and frame operations on the loop, wired to
 * maps and lists the test fills, with helpers that run each call on the loop through invoke.
 * Teardown cancels every job, joins the pool so no job thread is still running, then destroys
 * operations, jobs, storyboard and assets on the loop in that order.
 */
#pragma once
// For the frame jobs' tests: the storyboard store and the frame jobs on top of the shared picture
// job fixture, with two chapters, one in each project.
#include <map>

#include "core/pipeline/frame_job.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/image_job_fixture.h"
#include "core/pipeline/storyboard_store.h"

namespace tavrin::test {

class FrameJobFixture : public ImageJobFixture {
 public:
  static constexpr const char* kChapter = "c1";
  static constexpr const char* kOtherChapter = "c2";

  // The endpoints are set before build. readSetup returns setup at each job's start, so a test's
  // later edits reach later jobs.
  FrameJobFixture() {
    setup.apiConfigs = {webhookEndpoint("/url"), comfyEndpoint()};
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
  }

  void setShots(const std::string& chapterId, json shots) {
    loop.invoke([&] { storyboard->setShots(chapterId, std::move(shots)); });
  }
  // A copy of the shot as the store holds it, or null when the chapter has no such shot.
  json shot(const std::string& id, const std::string& chapterId = kChapter) {
    return loop.invoke([&] {
      const json* s = findShot(*storyboard, chapterId, id);
      return s ? *s : json();
    });
  }
  std::string generate(FrameGeneration g) {
    // An empty chapter id means kChapter.
    if (g.chapterId.empty()) g.chapterId = kChapter;
    return loop.invoke([&] { return jobs->generate(g); });
  }
  json resourceList() {
    return loop.invoke([&] { return resources.resources(); });
  }
  // What the webhook received last.
  sim::WebhookRequest lastWebhookRequest() { return services.webhook().requests().back(); }

  // Read by both the storyboard and the job contexts, so remapping a chapter here moves it for
  // both.
  std::map<std::string, std::string> chapterProject = {{kChapter, kProject}, {kOtherChapter, kOtherProject}};
  // Only kProject has assets; assetList returns an empty array for any other project.
  json characters = json::array();  // of p1
  json scenes = json::array();      // of p1

  ImageServices images = imageServices("");
  std::unique_ptr<StoryboardStore> storyboard;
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
    auto resource = [this](const std::string& id) { return findResource(id); };
    FrameJobContext jobContext;
    jobContext.projectOfChapter = [this](const std::string& chapterId) -> std::optional<ImageProject> {
      auto it = chapterProject.find(chapterId);
      if (it == chapterProject.end()) return std::nullopt;
      return projects.at(it->second);
    };
    // Reuses the storyboard's chapter lookup, turning its nothing into an empty list.
    jobContext.chapterIds = [chapterIds = context.chapterIds](const std::string& projectId) {
      return chapterIds(projectId).value_or(std::vector<std::string>{});
    };
    jobContext.assets = assetList;
    jobContext.findResource = resource;
    jobContext.readSetup = [this] { return setup; };
    jobContext.findWorkflow = [this](const std::string& id) { return findStoredWorkflow(id); };
    // The asset store serves as the frame jobs' task list.
    jobs = std::make_unique<FrameJobs>(loop, pool, *storyboard, *assets, events, images, std::move(jobContext));
    // The operations share the chapter-to-project, asset and resource lookups with the jobs, so
    // both see the same libraries.
    operations = std::make_unique<FrameOperations>(loop, *storyboard, events, media, dir.path() / "uploads",
                                                   FrameOperationsContext{context.projectOfChapter, assetList, resource});
  }
};

}  // namespace tavrin::test

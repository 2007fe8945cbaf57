#pragma once
// For the video jobs' tests: the storyboard store and the video jobs on top of the shared picture
// job fixture, with two chapters, one in each project (p1 16:9, p2 9:16), and a ComfyUI endpoint
// whose video runs look at the server often, so a lost prompt is noticed in a fraction of a
// second.
#include <map>

#include "core/pipeline/frame_operations.h"
#include "core/pipeline/image_job_fixture.h"
#include "core/pipeline/storyboard_store.h"
#include "core/pipeline/video_job.h"

namespace tavrin::test {

class VideoJobFixture : public ImageJobFixture {
 public:
  static constexpr const char* kChapter = "c1";
  static constexpr const char* kOtherChapter = "c2";

  VideoJobFixture() {
    videoSetup.apiConfigs = {comfyEndpoint()};
    loop.invoke([this] { build(); });
  }
  ~VideoJobFixture() {
    loop.invoke([this] { jobs->cancelAll(); });
    pool.join();
    loop.invoke([this] {
      jobs.reset();
      storyboard.reset();
      assets.reset();
    });
  }

  static ComfyTiming quickVideoTiming() {
    ComfyTiming t;
    t.pass = std::chrono::milliseconds(20);
    t.videoPoll = std::chrono::milliseconds(50);
    t.historyAfterEnd = {40, std::chrono::milliseconds(50)};
    return t;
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
  std::string generate(VideoGeneration g) {
    if (g.chapterId.empty()) g.chapterId = kChapter;
    return loop.invoke([&] { return jobs->generate(g); });
  }
  json resourceList() {
    return loop.invoke([&] { return resources.resources(); });
  }

  std::map<std::string, std::string> chapterProject = {{kChapter, kProject}, {kOtherChapter, kOtherProject}};
  VideoSetup videoSetup;
  std::map<std::string, MappedWorkflow> workflows;  // installed and custom ones, by id

  ImageServices videoServices{media,
                              taskManager,
                              nullptr,
                              [](const std::string&, bool) -> std::optional<ApiWorkflowItem> { return std::nullopt; },
                              [this](const ApiConfig& config) {
                                return std::make_shared<ComfyUIProvider>(
                                    config, ComfyUIProvider::Services{pool, loop.context().get_executor(), nullptr,
                                                                      nullptr, quickVideoTiming()});
                              },
                              ImageHost("", ""),
                              ""};
  std::unique_ptr<StoryboardStore> storyboard;
  std::unique_ptr<VideoJobs> jobs;

 private:
  void build() {
    StoryboardContext context;
    context.projectOfChapter = [this](const std::string& chapterId) -> std::optional<std::string> {
      auto it = chapterProject.find(chapterId);
      return it == chapterProject.end() ? std::nullopt : std::optional(it->second);
    };
    storyboard = std::make_unique<StoryboardStore>(loop, pool, events, &folders, context);
    assets = std::make_unique<AssetStore>(loop, taskManager, nullptr, &events);
    VideoJobContext jobContext;
    jobContext.projectOfChapter = [this](const std::string& chapterId) -> std::optional<ImageProject> {
      auto it = chapterProject.find(chapterId);
      if (it == chapterProject.end()) return std::nullopt;
      return projects.at(it->second);
    };
    jobContext.readSetup = [this] { return videoSetup; };
    // Read on job threads while the tests only change it before a job starts.
    jobContext.findWorkflow = [this](const std::string& id) -> std::optional<MappedWorkflow> {
      auto it = workflows.find(id);
      return it == workflows.end() ? std::nullopt : std::optional(it->second);
    };
    jobs = std::make_unique<VideoJobs>(loop, pool, *storyboard, *assets, events, videoServices, std::move(jobContext));
  }
};

}  // namespace tavrin::test

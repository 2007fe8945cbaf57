// One shot's first frame end to end, as "生成首帧画面" runs it: three 800×1280 characters and a
// 1280×720 scene (bench/anchors/make_inputs.py) read from the project, the layer and the scaled
// scene composed and encoded, both uploaded to a ComfyUI server that does no work (the
// comfyui-sim program, its own process), the graph queued and followed, the result downloaded,
// checked, saved into the project and registered, the shot and its history written.
// Reported per job: the wall time, this process's CPU time (`core_cpu_ms`, every thread of the
// core) and the server's CPU time (`server_cpu_ms`); `core_ms` is the wall time without the
// server's. Goal: core_ms < 50.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench/bench_support.h"
#include "core/assets/asset_store.h"
#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/comfyui/comfyui_provider.h"
#include "core/pipeline/frame_job.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/storyboard_store.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_manager.h"
#include "bench/comfyui_sim_process.h"

namespace tavrin {
namespace {

using bench::ScratchDir;
using bench::ownCpuMs;

namespace fs = std::filesystem;
using bench::SimProcess;

struct Rig {
  Rig() {
    loop.start();
    const fs::path folder = folders.mediaFolder("p1", MediaKind::image);
    folders.ensureProjectFolders("p1");
    const std::string script = std::string(TAVRIN_BENCH_SOURCE_DIR) + "/bench/anchors/make_inputs.py";
    if (std::system(("python3 '" + script + "' '" + folder.string() + "' >/dev/null").c_str()) != 0)
      throw std::runtime_error("make_inputs.py failed");
    for (int i = 0; i < 3; ++i)
      characters.push_back({{"id", "c" + std::to_string(i)},
                            {"name", "角色" + std::to_string(i)},
                            {"imageUrl", localMediaUrl(folder / ("char" + std::to_string(i) + ".png"))}});
    scenes = json::array({{{"id", "s1"}, {"name", "街道"}, {"imageUrl", localMediaUrl(folder / "scene.png")}}});

    ApiConfig comfy;
    comfy.id = "comfy";
    comfy.name = "ComfyUI";
    comfy.provider = "comfyui";
    comfy.baseUrl = sim.url;
    setup.apiConfigs = {comfy};
    setup.defaultComfyUiImageConfigId = "comfy";

    loop.invoke([this] {
      StoryboardContext context;
      context.projectOfChapter = [](const std::string&) { return std::optional<std::string>("p1"); };
      context.chapterIds = [](const std::string&) { return std::optional(std::vector<std::string>{"c1"}); };
      storyboard = std::make_unique<StoryboardStore>(loop, pool, events, &folders, context);
      assets = std::make_unique<AssetStore>(loop, taskManager, nullptr, &events);
      FrameJobContext jobs;
      jobs.projectOfChapter = [](const std::string&) { return std::optional(ImageProject{"p1", "16:9", "电影感"}); };
      jobs.chapterIds = [](const std::string&) { return std::vector<std::string>{"c1"}; };
      jobs.assets = [this](const std::string&, const std::string& list) { return list == "characters" ? characters : scenes; };
      jobs.readSetup = [this] { return setup; };
      frames = std::make_unique<FrameJobs>(loop, pool, *storyboard, *assets, events, images, std::move(jobs));
      storyboard->setShots("c1", json::array({{{"id", "shot1"},
                                               {"sequence", 1},
                                               {"description", "雨夜街头"},
                                               {"characterIds", {"c0", "c1", "c2"}},
                                               {"sceneId", "s1"}}}));
    });
    events.onNotice([this](const Notice& n) {
      std::lock_guard lock(mutex);
      ended = true;
      failed = n.title != "首帧图片生成成功";
      cv.notify_one();
    });
  }
  ~Rig() {
    // As the program ends: the job threads first (a job's last step report may still be on its
    // way to the task list), then the stores on the loop.
    pool.join();
    // The last task update posted by the loop's own handler lands behind anything posted from
    // here until that handler ends: one empty round lets it run before the stores go.
    loop.invoke([] {});
    loop.invoke([this] {
      frames.reset();
      storyboard.reset();
      assets.reset();
    });
    folders.flushWrites();
    loop.stop();
  }
  // One job from the press to the written shot; false when it failed.
  bool runOne() {
    {
      std::lock_guard lock(mutex);
      ended = false;
    }
    loop.invoke([this] { return frames->generate({.chapterId = "c1", .shotId = "shot1", .frame = Frame::start}); });
    std::unique_lock lock(mutex);
    cv.wait(lock, [this] { return ended; });
    return !failed;
  }

  SimProcess sim;
  ScratchDir dir;
  ProjectFolders folders{dir.path};
  AppLoop loop;
  JobPool pool{4};
  EventBus events;
  TaskManager taskManager;
  ResourceStore resources;
  MediaRegistry media{folders, loop, resources};
  ImageServices images{media, taskManager, nullptr, {},
                       [this](const ApiConfig& config) {
                         return std::make_shared<ComfyUIProvider>(
                             config, ComfyUIProvider::Services{pool, loop.context().get_executor(), {}, nullptr, {}});
                       },
                       ImageHost("", ""), ""};
  ImageSetup setup;
  json characters = json::array();
  json scenes;
  std::unique_ptr<StoryboardStore> storyboard;
  std::unique_ptr<AssetStore> assets;
  std::unique_ptr<FrameJobs> frames;
  std::mutex mutex;
  std::condition_variable cv;
  bool ended = false;
  bool failed = false;
};

void BM_OneFirstFrameJob(benchmark::State& state) {
  Rig rig;
  if (!rig.runOne()) return state.SkipWithError("the warm-up job failed");
  const double cpuBefore = ownCpuMs();
  const double simBefore = rig.sim.cpuMs();
  const auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!rig.runOne()) return state.SkipWithError("a job failed");
  const double n = static_cast<double>(state.iterations());
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count() / n;
  const double server = (rig.sim.cpuMs() - simBefore) / n;
  state.counters["wall_ms"] = wall;
  state.counters["core_cpu_ms"] = (ownCpuMs() - cpuBefore) / n;
  state.counters["server_cpu_ms"] = server;
  state.counters["core_ms"] = wall - server;
}
BENCHMARK(BM_OneFirstFrameJob)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

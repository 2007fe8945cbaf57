// One shot's clip end to end, as "生成视频" runs it: a 1024×1024 first frame and end frame read
// from the project, scaled and encoded, sent inline with the Wan graph to a ComfyUI server that
// does no work (the comfyui-sim program, its own process), the prompt queued and followed over
// the socket, the clip (`clip_mb` megabytes) streamed into the project, probed, kept and
// registered, the shot written. Reported per job: the wall time, this process's CPU time
// (`core_cpu_ms`) and the server's (`server_cpu_ms`); `core_ms` is the wall time without the
// server's. Goal: core_ms < 150.
//
// And the app loop's share of one progress tick while a 5,000-shot chapter has 20 video jobs
// running: the task's progress in the task list and the storyboard's generationProgress, each
// patch made into the text the bridge sends. Goal: < 1 ms per tick.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/comfyui_sim_process.h"
#include "core/assets/asset_store.h"
#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_provider.h"
#include "core/net/http_client.h"
#include "core/pipeline/frame_operations.h"
#include "core/pipeline/storyboard_store.h"
#include "core/pipeline/video_job.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_job.h"
#include "core/tasks/task_manager.h"

namespace tavrin {
namespace {

using bench::ScratchDir;
using bench::ownCpuMs;

namespace fs = std::filesystem;
using bench::SimProcess;

// Frames as large as a job sends: 1024 × 1024, with enough detail that PNG does not shrink them
// to nothing.
constexpr const char* kMakeFrames = R"(
import os, struct, sys, zlib
def png(path, w, h, pix):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw += bytes(pix(x, y))
    def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
    open(path, "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) + chunk(b"IDAT", zlib.compress(bytes(raw), 6)) + chunk(b"IEND", b""))
png(os.path.join(sys.argv[1], "first.png"), 1024, 1024, lambda x, y: ((x * 3 + y) % 256, (x + y * 2) % 256, (x * y) % 256))
png(os.path.join(sys.argv[1], "end.png"), 1024, 1024, lambda x, y: ((x * 5 + y) % 256, (x + y * 3) % 256, (x ^ y) % 256))
)";

struct Rig {
  explicit Rig(size_t clipBytes) {
    loop.start();
    folders.ensureProjectFolders("p1");
    const fs::path images = folders.mediaFolder("p1", MediaKind::image);
    const fs::path script = dir.path / "frames.py";
    std::ofstream(script) << kMakeFrames;
    if (std::system(("python3 '" + script.string() + "' '" + images.string() + "'").c_str()) != 0)
      throw std::runtime_error("making the frames failed");
    HttpRequest set;
    set.method = "POST";
    set.url = sim.url + "/__sim/set";
    set.headers = {{"Content-Type", "application/json"}};
    set.body = json{{"videoMinBytes", clipBytes}}.dump();
    if (!HttpClient::send(set).ok()) throw std::runtime_error("the simulator refused its options");

    ApiConfig comfy;
    comfy.id = "comfy";
    comfy.name = "ComfyUI";
    comfy.provider = "comfyui";
    comfy.baseUrl = sim.url;
    setup.apiConfigs = {comfy};

    loop.invoke([this, images] {
      StoryboardContext context;
      context.projectOfChapter = [](const std::string&) { return std::optional<std::string>("p1"); };
      storyboard = std::make_unique<StoryboardStore>(loop, pool, events, &folders, context);
      assets = std::make_unique<AssetStore>(loop, taskManager, nullptr, &events);
      VideoJobContext jobs;
      jobs.projectOfChapter = [](const std::string&) { return std::optional(ImageProject{"p1", "16:9", ""}); };
      jobs.readSetup = [this] { return setup; };
      videos = std::make_unique<VideoJobs>(loop, pool, *storyboard, *assets, events, services, std::move(jobs));
      storyboard->setShots("c1", json::array({{{"id", "shot1"},
                                               {"sequence", 1},
                                               {"duration", 5},
                                               {"videoPrompt", "slow dolly in"},
                                               {"startFrameImageUrl", localMediaUrl(images / "first.png")},
                                               {"endFrameImageUrl", localMediaUrl(images / "end.png")}}}));
    });
  }
  ~Rig() {
    pool.join();
    loop.invoke([] {});
    loop.invoke([this] {
      videos.reset();
      storyboard.reset();
      assets.reset();
    });
    folders.flushWrites();
    loop.stop();
  }
  // One job from the press to the written shot; false when it failed.
  bool runOne() {
    const std::string taskId = loop.invoke(
        [this] { return videos->generate({.chapterId = "c1", .shotId = "shot1", .workflowId = kWanFirstLastFrameId}); });
    for (;;) {
      const json task = loop.invoke([&] {
        for (const auto& t : assets->tasks())
          if (t.value("id", "") == taskId) return t;
        return json();
      });
      if (task.is_object() && task.value("status", "") != "processing") {
        if (task["status"] != "completed") error = task.dump();
        return task["status"] == "completed";
      }
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::microseconds(200));
    }
  }
  double clipMegabytes() {
    const std::string url = loop.invoke([this] { return (*findShot(*storyboard, "c1", "shot1"))["videoUrl"].get<std::string>(); });
    return static_cast<double>(fs::file_size(pathFromLocalMediaUrl(url))) / (1 << 20);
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
  ImageServices services{media, taskManager, nullptr, {},
                         [this](const ApiConfig& config) {
                           ComfyTiming timing;
                           return std::make_shared<ComfyUIProvider>(
                               config, ComfyUIProvider::Services{pool, loop.context().get_executor(), {}, nullptr, timing});
                         },
                         ImageHost("", ""), ""};
  VideoSetup setup;
  std::unique_ptr<StoryboardStore> storyboard;
  std::unique_ptr<AssetStore> assets;
  std::unique_ptr<VideoJobs> videos;
  std::mutex mutex;
  std::condition_variable cv;
  std::string error;
};

void BM_OneVideoJob(benchmark::State& state) {
  Rig rig(static_cast<size_t>(state.range(0)));
  if (!rig.runOne()) return state.SkipWithError(("the warm-up job failed: " + rig.error).c_str());
  const double cpuBefore = ownCpuMs();
  const double simBefore = rig.sim.cpuMs();
  const auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state)
    if (!rig.runOne()) return state.SkipWithError(("a job failed: " + rig.error).c_str());
  const double n = static_cast<double>(state.iterations());
  const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count() / n;
  const double server = (rig.sim.cpuMs() - simBefore) / n;
  state.counters["wall_ms"] = wall;
  state.counters["core_cpu_ms"] = (ownCpuMs() - cpuBefore) / n;
  state.counters["server_cpu_ms"] = server;
  state.counters["core_ms"] = wall - server;
  state.counters["clip_mb"] = rig.clipMegabytes();
}
// The simulator pads each clip to about 20 MB (see clip_mb).
BENCHMARK(BM_OneVideoJob)->Arg(20'000'000)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

struct TickRig {
  TickRig(int shots, int jobs) {
    loop.start();
    loop.invoke([&] {
      StoryboardContext context;
      context.projectOfChapter = [](const std::string&) { return std::optional<std::string>("p1"); };
      storyboard = std::make_unique<StoryboardStore>(loop, pool, events, nullptr, context);
      assets = std::make_unique<AssetStore>(loop, taskManager, nullptr, &events);
      json list = json::array();
      for (int i = 0; i < shots; ++i)
        list.push_back({{"id", "shot" + std::to_string(i)},
                        {"sequence", i + 1},
                        {"duration", 5},
                        {"description", "雨夜，林舟推门而入，灯光摇曳，镜头缓慢推进"},
                        {"videoPrompt", "slow dolly in, rain, warm light"},
                        {"startFrameImageUrl", "http://asset.localhost/%2Fp%2Fshot" + std::to_string(i) + ".png"},
                        {"videoStatus", i < jobs ? "generating" : "pending"}});
      storyboard->setShots("c1", list);
      // What the bridge does with every patch: make it text.
      for (Store* store : {static_cast<Store*>(storyboard.get()), static_cast<Store*>(assets.get())})
        store->listen([this](const StorePatch& patch) { sent += patch.ops.dump().size(); });
    });
    for (int i = 0; i < jobs; ++i)
      tasks.push_back(std::make_unique<TaskJob>(
          *assets, NewTask{"shot" + std::to_string(i), "分镜 #" + std::to_string(i + 1) + " 视频生成", "video",
                           TaskKind::Video, "正在生成视频..."}));
    loop.invoke([] {});
  }
  ~TickRig() {
    tasks.clear();
    loop.invoke([this] {
      storyboard.reset();
      assets.reset();
    });
    loop.stop();
  }
  AppLoop loop;
  JobPool pool{1};
  EventBus events;
  TaskManager taskManager;
  std::unique_ptr<StoryboardStore> storyboard;
  std::unique_ptr<AssetStore> assets;
  std::vector<std::unique_ptr<TaskJob>> tasks;
  size_t sent = 0;
};

// The loop's work for one tick, timed on the loop: the job's progress reaching its task, and
// the storyboard screen's progress, as a video job's progress callback posts them.
void BM_ProgressTick(benchmark::State& state) {
  TickRig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::vector<std::string> ids;
  for (const auto& t : rig.tasks) ids.push_back(t->id());
  size_t n = 0;
  for (auto _ : state) {
    const int percent = static_cast<int>(n / ids.size() % 100) + 1;
    const std::string& id = ids[n++ % ids.size()];
    const double seconds = rig.loop.invoke([&] {
      const auto start = std::chrono::steady_clock::now();
      rig.assets->updateTask(id, {{"progress", percent}});
      if (!rig.storyboard->isGenerating()) rig.storyboard->setGenerationProgress(percent);
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    state.SetIterationTime(seconds);
  }
  state.counters["patch_bytes"] = static_cast<double>(rig.sent) / static_cast<double>(n);
}
BENCHMARK(BM_ProgressTick)->Args({5000, 20})->Unit(benchmark::kMicrosecond)->UseManualTime()->MinTime(2.0);

// The same ticks as the jobs send them, posted from job threads and run by the loop in turn:
// per tick, the time until the loop has caught up with a round of 20.
void BM_ProgressTickPosted(benchmark::State& state) {
  TickRig rig(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  int round = 0;
  for (auto _ : state) {
    const int percent = round++ % 100 + 1;
    for (auto& task : rig.tasks) {
      task->progress(percent);
      rig.loop.post([&rig, percent] {
        if (!rig.storyboard->isGenerating()) rig.storyboard->setGenerationProgress(percent);
      });
    }
    rig.loop.invoke([] {});
  }
  state.counters["ticks"] = benchmark::Counter(static_cast<double>(round) * static_cast<double>(rig.tasks.size()),
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ProgressTickPosted)->Args({5000, 20})->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

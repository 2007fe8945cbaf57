// A camera drag in the camera dialog: 60 changes a second on a 1,000-shot project, each one a
// frames.turnCamera on the app loop with the patch made into the text a subscriber gets, the
// store file's persistence listening, and the loop's clock moved on by one animation frame
// (running the coalesced writes of storyboard.json when they are due). Goals: under 1 ms of
// app-loop time per change, a patch under 300 bytes, at most 2 storyboard.json writes a second.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <algorithm>
#include <memory>
#include <vector>
#include <tuple>

#include "bench/bench_support.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/persistence.h"
#include "core/pipeline/frame_camera.h"
#include "core/pipeline/storyboard_context.h"
#include "core/pipeline/storyboard_store.h"
#include "core/project/project_folders.h"
#include "core/project/story_store.h"
#include "server/rpc.h"
#include "server/rpc_connection.h"
#include "server/store_sync.h"

namespace tavrin {
namespace {

using bench::ScratchDir;

using namespace std::chrono_literals;

json largeShot(const std::string& chapterId, int n) {
  const std::string text = "镜头缓缓推进，雨水顺着屋檐滴落，她回头望向身后的长街，眼神里带着犹豫。";
  const std::string image = "http://asset.localhost/%2Fhome%2Fuser%2FDocuments%2FVantoraCreator%2FProjects%2Fp%2FAssets%2FImages%2F";
  json history = json::array();
  for (int i = 0; i < 3; ++i) history.push_back(image + std::to_string(n) + "-" + std::to_string(i) + ".png");
  return {{"id", "shot-" + std::to_string(n)},
          {"chapterId", chapterId},
          {"sequence", n + 1},
          {"description", text},
          {"dialogue", "林月：我们走吧，天快亮了。"},
          {"startFramePrompt", text},
          {"endFramePrompt", text},
          {"videoPrompt", "Slow dolly in, rain falling, she turns her head, warm lantern light."},
          {"duration", 4},
          {"characterIds", {"c1", "c2"}},
          {"sceneId", "s1"},
          {"startFrameImageUrl", image + std::to_string(n) + ".png"},
          {"imageUrl", image + std::to_string(n) + ".png"},
          {"startFrameImageHistory", history},
          {"startFrameCamera", {{"horizontal", 0}, {"vertical", 0}, {"zoom", 5}, {"enable", true}}},
          {"videoStatus", "pending"}};
}

// What tells one write of the file from the next: each atomic write renames a new file into
// place (an inode number may come back, its change time with it does not).
std::tuple<ino_t, time_t, long> fileStamp(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

std::filesystem::path madeFolder(std::filesystem::path folder) {
  std::filesystem::create_directories(folder);
  return folder;
}

// The program's pieces around the storyboard store, with one project of 1,000 shots in one
// chapter (the dragged shot is its last: the longest search).
struct DragSetup {
  DragSetup() {
    const std::string projectId = stories.createStory({.title = "雨夜"}).id;
    chapterId = stories.createChapter(projectId, "第一章");
    StoryboardContext context;
    useProjectStore(context, stories);
    store = std::make_unique<StoryboardStore>(loop, jobs, events, &folders, std::move(context));
    persistence.bind(*store, {StoryboardStore::kPersistName, Backing::storeFile, StoryboardStore::kStoreFile, {}});
    stores.add(*store);
    sync = std::make_shared<StoreSync>(stores);
    peer = std::make_shared<RpcConnection>(rpc, [this](Outgoing message) { lastPatchBytes = message.takeText()->size(); });
    sync->subscribe(peer, json::array({StoryboardStore::kPersistName}));
    json shots = json::array();
    for (int i = 0; i < 1000; ++i) shots.push_back(largeShot(chapterId, i));
    store->setShots(chapterId, std::move(shots));
    store->updateShot(chapterId, "shot-999", {{"duration", 5}});  // the project file as it starts
    folders.flushWrites();
    file = folders.projectFolder(projectId) / "data" / StoryboardStore::kProjectFile;
    loop.advance(1s);
  }
  ~DragSetup() {
    sync->detach();
    peer->close();
    store.reset();
    folders.flushWrites();
    jobs.join();
  }

  ScratchDir dir;
  ManualScheduler loop;
  JobPool jobs{1};
  EventBus events;
  ProjectFolders folders{dir.path / "docs"};
  StoryStore stories{loop.clock(), &folders};
  Persistence persistence{loop, madeFolder(dir.path / "data")};
  RpcRegistry rpc{loop, jobs};
  StoreRegistry stores;
  std::unique_ptr<StoryboardStore> store;
  std::shared_ptr<StoreSync> sync;
  std::shared_ptr<RpcConnection> peer;
  std::string chapterId;
  std::filesystem::path file;
  size_t lastPatchBytes = 0;
};

// One iteration is one change of the drag and one animation frame (16.7 ms) of the loop's
// clock; 600 iterations are ten seconds of dragging.
void BM_CameraDragOn1000ShotProject(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  DragSetup s;
  const FrameRef target{s.chapterId, "shot-999", Frame::start};
  auto lastFile = fileStamp(s.file);
  std::vector<int> writeTimesMs;  // on the loop's clock, from the drag's start
  size_t patchBytes = 0;
  size_t patchMax = 0;
  double changeUs = 0, changeMaxUs = 0, frameMaxUs = 0;
  int changes = 0;
  int nowMs = 0;
  // Notes a write of the file that landed since the last look, at `atMs` on the loop's clock.
  auto noteWrite = [&](int atMs) {
    s.folders.flushWrites();
    if (const auto now = fileStamp(s.file); now != lastFile) {
      writeTimesMs.push_back(atMs);
      lastFile = now;
    }
  };
  for (auto _ : state) {
    // Right and back again, with a little rise: every change changes the setting.
    const double dx = (changes / 150) % 2 == 0 ? 2 : -2;
    const auto t0 = Clock::now();
    turnFrameCamera(*s.store, target, {.horizontal = dx, .vertical = (changes % 40) < 20 ? 1.0 : -1.0});
    const auto t1 = Clock::now();
    state.PauseTiming();
    noteWrite(nowMs);
    state.ResumeTiming();
    const int step = (changes + 1) % 3 == 0 ? 16 : 17;  // 60 a second
    const auto t2 = Clock::now();
    s.loop.advance(std::chrono::milliseconds(step));
    const auto t3 = Clock::now();
    state.PauseTiming();
    nowMs += step;
    noteWrite(nowMs);  // a coalesced write fires on a timer during the frame
    const double change = std::chrono::duration<double, std::micro>(t1 - t0).count();
    changeUs += change;
    changeMaxUs = std::max(changeMaxUs, change);
    frameMaxUs = std::max(frameMaxUs, change + std::chrono::duration<double, std::micro>(t3 - t2).count());
    patchBytes += s.lastPatchBytes;
    patchMax = std::max(patchMax, s.lastPatchBytes);
    ++changes;
    state.ResumeTiming();
  }
  // The most writes in any one second of the drag.
  size_t most = 0;
  for (size_t i = 0; i < writeTimesMs.size(); ++i) {
    size_t n = 0;
    while (i + n < writeTimesMs.size() && writeTimesMs[i + n] < writeTimesMs[i] + 1000) ++n;
    most = std::max(most, n);
  }
  state.counters["patch_B"] = static_cast<double>(patchBytes) / changes;
  state.counters["patch_max_B"] = static_cast<double>(patchMax);
  state.counters["change_us"] = changeUs / changes;
  state.counters["change_max_us"] = changeMaxUs;
  state.counters["frame_max_us"] = frameMaxUs;
  state.counters["file_writes"] = static_cast<double>(writeTimesMs.size());
  // Per second of the drag [0, end): a write the last frame's timer makes at the very end
  // belongs to the second after it (it is in file_writes).
  const auto during = std::count_if(writeTimesMs.begin(), writeTimesMs.end(), [&](int t) { return t < nowMs; });
  state.counters["file_writes_per_s"] = during / (nowMs / 1000.0);
  state.counters["most_writes_in_1s"] = static_cast<double>(most);
}
BENCHMARK(BM_CameraDragOn1000ShotProject)->Iterations(600)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

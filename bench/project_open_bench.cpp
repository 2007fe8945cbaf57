// Opening a project whose timeline.json holds about 10 MB and whose library holds 5,000 assets,
// right after edits of the project being left (their writes are still pending): how long the
// app loop stops answering. A probe thread pings the loop all the time; the figure is the
// longest a ping waited while the stores were opening the project.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "core/assets/asset_store.h"
#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/persistence/persistence.h"
#include "core/pipeline/storyboard_context.h"
#include "core/pipeline/storyboard_store.h"
#include "core/project/project_folders.h"
#include "core/project/story_store.h"
#include "core/tasks/task_manager.h"
#include "core/testsupport/temp_dir.h"
#include "core/timeline/timeline_store.h"
#include "server/store_sync.h"

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;

// Pings the loop without pause and keeps the longest wait of the pings that overlap a window.
class LoopProbe {
 public:
  explicit LoopProbe(AppLoop& loop) : loop_(loop), thread_([this] { run(); }) {}
  ~LoopProbe() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    thread_.join();
  }
  void startWindow() {
    std::lock_guard lock(mutex_);
    start_ = Clock::now();
    end_.reset();
    longest_ = Clock::duration::zero();
  }
  // The longest wait in seconds of the pings answered or sent since startWindow(). Waits for a
  // ping sent after this call, so a ping the loop answered late is never missed.
  double endWindow() {
    std::unique_lock lock(mutex_);
    end_ = Clock::now();
    answered_.wait(lock, [this] { return lastSent_ > *end_; });
    return std::chrono::duration<double>(longest_).count();
  }

 private:
  void run() {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
      }
      std::promise<void> answered;
      const auto sent = Clock::now();
      loop_.post([&answered] { answered.set_value(); });
      answered.get_future().wait();
      const auto back = Clock::now();
      {
        std::lock_guard lock(mutex_);
        const bool overlaps = back >= start_ && (!end_ || sent <= *end_);
        if (overlaps) longest_ = std::max(longest_, back - sent);
        lastSent_ = sent;
      }
      answered_.notify_all();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  AppLoop& loop_;
  std::mutex mutex_;
  std::condition_variable answered_;
  bool stop_ = false;
  Clock::time_point start_ = Clock::time_point::max();
  std::optional<Clock::time_point> end_;
  Clock::time_point lastSent_{};
  Clock::duration longest_{};
  std::thread thread_;
};

// A track list of about 10 MB once written with two-space indentation.
json bigTimeline(const std::string& tag) {
  json clips = json::array();
  for (int i = 0; i < 22'000; ++i)
    clips.push_back({{"id", tag + "-clip-" + std::to_string(i)},
                     {"trackId", "t1"},
                     {"name", "分镜 " + std::to_string(i)},
                     {"startTime", i * 5.0},
                     {"duration", 5.0},
                     {"type", "video"},
                     {"src", "http://asset.localhost/%2Fhome%2Fuser%2FDocuments%2FVantoraCreator%2FProjects%2F" + tag +
                                 "%2FAssets%2FVideos%2F" + std::to_string(i) + ".mp4"},
                     {"color", "#3b82f6"},
                     {"thumbnail", "http://asset.localhost/%2Fhome%2Fuser%2Fthumb" + std::to_string(i) + ".png"},
                     {"shotId", "shot-" + std::to_string(i)}});
  return json::array({{{"id", "t1"}, {"type", "video"}, {"name", tag + " 视频轨道 1"}, {"clips", std::move(clips)}},
                      {{"id", "t2"}, {"type", "audio"}, {"name", "音频轨道 1"}, {"clips", json::array()}}});
}

// 4,000 characters and 1,000 scenes in 20 folders.
json bigLibrary(const std::string& projectId, const std::string& tag) {
  json characters = json::array(), scenes = json::array(), folders = json::array();
  for (int i = 0; i < 20; ++i)
    folders.push_back({{"id", tag + "-folder-" + std::to_string(i)}, {"storyId", projectId},
                       {"name", "文件夹 " + std::to_string(i)}, {"parentId", nullptr}});
  auto image = [](const std::string& tag, int i) {
    return "http://asset.localhost/%2Fhome%2Fuser%2FDocuments%2FVantoraCreator%2FProjects%2F" + tag +
           "%2FAssets%2FImages%2F" + std::to_string(i) + ".png";
  };
  for (int i = 0; i < 4000; ++i)
    characters.push_back({{"id", tag + "-char-" + std::to_string(i)}, {"storyId", projectId},
                          {"name", tag + " 角色 " + std::to_string(i)}, {"description", "一位沉默寡言的剑客，身穿青衫。"},
                          {"folderId", tag + "-folder-" + std::to_string(i % 20)}, {"type", "supporting"},
                          {"images", {{"front", image(tag, i)}, {"side", ""}, {"back", ""}}},
                          {"imageUrl", image(tag, i)},
                          {"generationParams", {{"seed", -1}, {"steps", 20}, {"denoise", 1}, {"width", 768}, {"height", 1344}}},
                          {"prompt", "a quiet swordsman in a green robe, full body"}});
  for (int i = 0; i < 1000; ++i)
    scenes.push_back({{"id", tag + "-scene-" + std::to_string(i)}, {"storyId", projectId},
                      {"name", tag + " 场景 " + std::to_string(i)}, {"description", "雨夜的长街"},
                      {"folderId", nullptr}, {"type", "outdoor"}, {"imageUrl", image(tag, 10000 + i)},
                      {"timeOfDay", "night"}});
  return {{"characters", std::move(characters)}, {"scenes", std::move(scenes)}, {"folders", std::move(folders)}};
}

// The program's project stores on a running loop, wired as the application wires them, with
// two large projects on disk and a subscriber that serialises every patch like the bridge.
struct Studio {
  Studio() {
    loop.start();
    loop.invoke([this] { build(); });
  }
  ~Studio() {
    loop.invoke([this] {
      storyboard.reset();
      assets.reset();
      timeline.reset();
      stories.reset();
    });
    folders.flushWrites();  // reads still queued answer to the loop, which must still be there
    persistence.reset();
    loop.stop();
    pool.join();
  }

  void build() {
    persistence = std::make_unique<Persistence>(loop, docs.path() / "data");
    stories = std::make_unique<StoryStore>(loop.clock(), &folders);
    persistence->bind(*stories, {StoryStore::kPersistName, Backing::storeFile, StoryStore::kStoreFile, {}});
    for (const char* tag : {"A", "B"}) {
      const std::string id = stories->createStory({std::string("项目 ") + tag}).id;
      stories->createChapter(id, "第一章");
      projects.push_back(id);
      folders.writeProjectDataFile(id, "timeline.json", bigTimeline(tag));
      folders.writeProjectDataFile(id, "assets.json", bigLibrary(id, tag));
    }
    timeline = std::make_unique<TimelineStore>(&folders, &loop, [this] { return stories->currentStoryId(); }, &events);
    persistence->bind(*timeline, {TimelineStore::kPersistName, Backing::storeFile, TimelineStore::kStoreFile, {}});
    assets = std::make_unique<AssetStore>(loop, tasks, &folders, &events);
    persistence->bind(*assets, {AssetStore::kPersistName, Backing::storeFile, AssetStore::kStoreFile,
                                {"tasks", "currentFolderId"}});
    StoryboardContext sb;
    useProjectStore(sb, *stories);
    storyboard = std::make_unique<StoryboardStore>(loop, pool, events, &folders, std::move(sb));
    persistence->bind(*storyboard, {StoryboardStore::kPersistName, Backing::storeFile, StoryboardStore::kStoreFile, {}});
    for (Store* s : std::initializer_list<Store*>{stories.get(), timeline.get(), assets.get(), storyboard.get()})
      s->listen([this](const StorePatch& p) { bridgeBytes += StoreSync::patchText(p).size(); });
    stories->listen([this, last = stories->currentStoryId()](const StorePatch&) mutable {
      if (stories->currentStoryId() == last) return;
      last = stories->currentStoryId();
      if (!last) return;
      timeline->loadProjectTimeline(*last);
      storyboard->loadProjectShots(*last);
      assets->loadAssets(*last);
    });
  }

  // True once every store shows the project of `tag`.
  bool shows(const std::string& tag) {
    return loop.invoke([&] {
      const auto& tracks = timeline->tracks();
      return !tracks.empty() && tracks[0]->name == tag + " 视频轨道 1" && assets->characters().size() == 4000 &&
             assets->characters()[0].value("name", "") == tag + " 角色 0";
    });
  }

  test::TempDir docs;
  ProjectFolders folders{docs.path()};
  AppLoop loop;
  JobPool pool{2};
  EventBus events;
  TaskManager tasks;
  std::unique_ptr<Persistence> persistence;
  std::unique_ptr<StoryStore> stories;
  std::unique_ptr<TimelineStore> timeline;
  std::unique_ptr<AssetStore> assets;
  std::unique_ptr<StoryboardStore> storyboard;
  std::vector<std::string> projects;
  size_t bridgeBytes = 0;
};

// One edit of the timeline and of the library of the open project: their writes are pending
// when the next project opens.
void editOpenProject(Studio& s, int n) {
  s.loop.invoke([&] {
    const auto& track = *s.timeline->tracks()[0];
    s.timeline->updateClip(track.id, track.clips[0]->id, {{"name", "改 " + std::to_string(n)}});
    s.assets->updateCharacter(s.assets->characters()[0].value("id", ""), {{"description", "改 " + std::to_string(n)}});
  });
}

void waitUntilShown(Studio& s, const std::string& tag) {
  while (!s.shows(tag)) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Opens the other project again and again after an edit of the open one; the time of each
// iteration is the longest stall of the loop while it opened. `saveFirst` switches as the
// program does: every store file flushed, then the other project opened.
void measureOpens(benchmark::State& state, bool saveFirst) {
  Studio s;
  LoopProbe probe(s.loop);
  s.loop.invoke([&] { s.stories->setCurrentStory(s.projects[0]); });
  waitUntilShown(s, "A");
  int n = 0;
  double openMs = 0, worstMs = 0;
  for (auto _ : state) {
    const int next = (n + 1) % 2;
    editOpenProject(s, n);
    probe.startWindow();
    const auto started = Clock::now();
    s.loop.post([&] {
      if (saveFirst) s.persistence->saveAllImmediately();
      s.stories->setCurrentStory(s.projects[next]);
    });
    waitUntilShown(s, next == 0 ? "A" : "B");
    openMs += std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    const double stall = probe.endWindow();
    worstMs = std::max(worstMs, stall * 1e3);
    state.SetIterationTime(stall);
    n = next;
  }
  // How long the open took until every store showed the project, and the worst stall of all.
  state.counters["open_ms"] = benchmark::Counter(openMs, benchmark::Counter::kAvgIterations);
  state.counters["worst_stall_ms"] = worstMs;
}

// The open alone: the project store names the other project and the stores follow.
void BM_OpenLargeProject(benchmark::State& state) { measureOpens(state, false); }
BENCHMARK(BM_OpenLargeProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

// Switching as the program does: every store file flushed, then the other project opened.
void BM_SwitchToLargeProject(benchmark::State& state) { measureOpens(state, true); }
BENCHMARK(BM_SwitchToLargeProject)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

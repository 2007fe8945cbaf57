// Store files: flushing a large store, and the cost of one change during a burst.
#include <benchmark/benchmark.h>

#include <future>
#include <nlohmann/json.hpp>

#include "core/base/app_loop.h"
#include "core/persistence/file_storage.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

// An envelope of about 5 MB: a project store with many chapters of text.
std::string largeEnvelope() {
  nlohmann::json stories = nlohmann::json::array();
  std::string text(1000, 'x');
  for (int i = 0; text.size() * stories.size() < 5'000'000; ++i)
    stories.push_back({{"id", "story-" + std::to_string(i)}, {"title", "第" + std::to_string(i) + "集"},
                       {"content", text}});
  return nlohmann::json{{"state", {{"stories", stories}}}, {"version", 0}}.dump();
}

void BM_SaveAllImmediately5MB(benchmark::State& state) {
  test::TempDir dir;
  AppLoop loop;
  loop.start();
  FileStorage storage(loop, dir.path());
  const std::string envelope = largeEnvelope();
  loop.invoke([&] { storage.createFileStorage("stories").setItem("story-storage", envelope); });
  for (auto _ : state) {
    std::promise<void> done;
    loop.post([&] { storage.saveAllImmediately([&](bool, const std::string&) { done.set_value(); }); });
    done.get_future().wait();
  }
  state.counters["envelope_MB"] = envelope.size() / 1e6;
  loop.stop();
}
BENCHMARK(BM_SaveAllImmediately5MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// One setItem while changes keep coming: replaces the value in memory and moves the timer.
void BM_SetItemDuringBurst(benchmark::State& state) {
  test::TempDir dir;
  AppLoop loop;
  loop.start();
  FileStorage storage(loop, dir.path());
  const std::string envelope = R"({"state":{"generationProgress":42,"currentStoryId":"a"},"version":0})";
  loop.invoke([&] {
    auto& stories = storage.createFileStorage("stories");
    for (auto _ : state) stories.setItem("story-storage", envelope);
  });
  loop.stop();
}
BENCHMARK(BM_SetItemDuringBurst)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

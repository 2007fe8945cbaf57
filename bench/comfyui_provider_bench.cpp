// The ComfyUI provider's own cost: one text-to-image run against a simulator that does no work
// (so what is measured is our orchestration plus the simulator's bookkeeping), and sixteen runs
// at once against two simulators, reporting how many threads this process had meanwhile. The
// simulators run as their own processes, so their threads are not counted.
#include <benchmark/benchmark.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/base/job_pool.h"
#include "core/comfyui/comfyui_provider.h"
#include "bench/comfyui_sim_process.h"

namespace tavrin {
namespace {

namespace net = boost::asio;
using bench::SimProcess;

int threadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

struct Rig {
  Rig() {
    thread = std::thread([this] { io.run(); });
  }
  ~Rig() {
    work.reset();
    io.stop();
    thread.join();
    pool.join();
  }
  ComfyUIProvider provider(int which) {
    ApiConfig config;
    config.baseUrl = sims[which].url;
    return ComfyUIProvider(config, {pool, io.get_executor(), {}, nullptr, {}});
  }
  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  JobPool pool{4};
  SimProcess sims[2];
};

void BM_OneTextToImageRun(benchmark::State& state) {
  Rig rig;
  ComfyUIProvider provider = rig.provider(0);
  int64_t seed = 1;
  for (auto _ : state) {
    auto result = provider.generateImage({{"text", "bench"}, {"seed", seed++}, {"width", 64}, {"height", 64}});
    benchmark::DoNotOptimize(result.blob.data());
  }
}
BENCHMARK(BM_OneTextToImageRun)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_SixteenRunsOnTwoServers(benchmark::State& state) {
  Rig rig;
  ComfyUIProvider providers[2] = {rig.provider(0), rig.provider(1)};
  int64_t seed = 1;
  int peakThreads = 0;
  const int before = threadCount();
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable cv;
    int left = 16;
    int failures = 0;
    for (int i = 0; i < 16; ++i) {
      providers[i % 2].generateImageAsync(
          {{"text", "bench"}, {"seed", seed++}, {"width", 64}, {"height", 64}}, {}, {},
          [&](std::exception_ptr error, ComfyImageResult) {
            std::lock_guard lock(mutex);
            failures += error ? 1 : 0;
            if (--left == 0) cv.notify_one();
          });
    }
    std::unique_lock lock(mutex);
    while (!cv.wait_for(lock, std::chrono::milliseconds(5), [&] { return left == 0; }))
      peakThreads = std::max(peakThreads, threadCount());
    if (failures) state.SkipWithError("a run failed");
  }
  state.counters["threads_before"] = before;
  state.counters["threads_peak"] = peakThreads;
}
BENCHMARK(BM_SixteenRunsOnTwoServers)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

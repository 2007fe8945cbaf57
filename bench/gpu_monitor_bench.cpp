// The GPU gauges' cost to the core: ten ComfyUI servers (simulator processes) each sending one
// resource-monitor message a second whose memory figure moves every time, watched for a while.
// Goals: the core's own processor time under 0.5 % of one core, every store patch under 300 B
// (the whole store.patch notification as the bridge sends it). Also one message's handling on
// its own: parsing, the store update and its patch.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "bench/comfyui_sim_process.h"
#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/uuid.h"
#include "core/monitor/gpu_monitor.h"

namespace tavrin {
namespace {

constexpr int kServers = 10;

double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// What the bridge sends subscribers for one patch.
size_t notificationBytes(const std::string& store, uint64_t rev, const json& ops) {
  return json{{"jsonrpc", "2.0"},
              {"method", "store.patch"},
              {"params", {{"store", store}, {"rev", rev}, {"ops", ops}}}}
      .dump()
      .size();
}

void BM_TenServersOneMessageASecond(benchmark::State& state) {
  std::vector<std::unique_ptr<bench::SimProcess>> servers;
  for (int i = 0; i < kServers; ++i)
    servers.push_back(std::make_unique<bench::SimProcess>(
        std::vector<std::string>{"--crystools", "--crystools-ms", "1000", "--crystools-drift"}));
  std::vector<ApiConfig> configs;
  for (int i = 0; i < kServers; ++i) {
    ApiConfig c;
    c.id = newUuid();  // as the settings make them: the longest paths
    c.name = "GPU 服务器 " + std::to_string(i + 1);
    c.provider = "comfyui";
    c.baseUrl = servers[i]->url;
    configs.push_back(c);
  }
  const auto watchFor = std::chrono::seconds(state.range(0));

  for (auto _ : state) {
    AppLoop loop;
    JobPool pool(2);
    EventBus events;
    loop.start();
    std::unique_ptr<GpuMonitor> monitor;
    std::atomic<size_t> patches{0}, largest{0}, bytes{0};
    loop.invoke([&] {
      monitor = std::make_unique<GpuMonitor>(loop.context().get_executor(), pool, events);
      monitor->store().listen([&](const StorePatch& p) {
        const size_t n = notificationBytes(p.store, p.rev, p.ops);
        ++patches;
        bytes += n;
        largest = std::max(largest.load(), n);
      });
      monitor->follow(configs);
    });
    // Connected everywhere first: the measured time is the steady state.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const size_t patchesBefore = patches, bytesBefore = bytes;
    largest = 0;
    const double cpuBefore = processCpuMs();
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(watchFor);
    const double cpuMs = processCpuMs() - cpuBefore;
    const double wallMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count();
    const size_t steadyPatches = patches - patchesBefore;
    state.counters["core_cpu_percent"] = cpuMs / wallMs * 100;
    state.counters["patches_per_s"] = steadyPatches / (wallMs / 1000);
    state.counters["patch_max_bytes"] = static_cast<double>(largest.load());
    state.counters["patch_mean_bytes"] = steadyPatches ? double(bytes - bytesBefore) / steadyPatches : 0;
    loop.invoke([&] { monitor.reset(); });
    pool.join();
    loop.stop();
  }
  state.SetLabel("goals: core_cpu_percent < 0.5, patch_max_bytes < 300");
}

void BM_OneMonitorMessage(benchmark::State& state) {
  const std::string message =
      R"({"type":"crystools.monitor","data":{"cpu_utilization":14,"ram_total":34359738368,"ram_used":12884901888,)"
      R"("ram_used_percent":37.5,"hdd_total":-1,"hdd_used":-1,"hdd_used_percent":-1,"device_type":"cuda",)"
      R"("gpus":[{"gpu_utilization":3,"gpu_temperature":45,"vram_total":25757220864,"vram_used":)";
  GpuMonitorStore store;
  store.setGauges({{"8c3e1d2a-1111-4222-8333-944445555666", "本地"}});
  size_t sent = 0;
  store.listen([&](const StorePatch& p) { sent += notificationBytes(p.store, p.rev, p.ops); });
  int64_t used = 2575722086;
  for (auto _ : state) {
    used += 64 * 1024 * 1024 * ((used / 7) % 2 ? 1 : -1);  // every message moves the figure
    const std::string text = message + std::to_string(used) + R"(,"vram_used_percent":10}]}})";
    auto devices = readMonitorMessage(text);
    store.setDevices("8c3e1d2a-1111-4222-8333-944445555666", *devices);
  }
  state.counters["bytes_per_patch"] = benchmark::Counter(double(sent) / state.iterations());
}

}  // namespace
}  // namespace tavrin

BENCHMARK(tavrin::BM_OneMonitorMessage);
BENCHMARK(tavrin::BM_TenServersOneMessageASecond)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_MAIN();

// One voiced line as the core runs it, against a ComfyUI server that does no work (the
// comfyui-sim program, its own process): the reference voice found in the per-server cache, the
// built-in graph filled and queued, /history read until the entry is there, the speech
// downloaded, probed for its length and saved into the project and registered.
// Reported per line: the wall time, this process's CPU time (`core_cpu_ms`: the core's own work,
// polling waits and the server excluded) and the server's CPU time. Goal: core_cpu_ms < 30.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "bench/bench_support.h"
#include "bench/comfyui_sim_process.h"
#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/atomic_file.h"
#include "core/base/local_media_url.h"
#include "core/pipeline/audio_generation.h"
#include "core/project/project_folders.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

using bench::ScratchDir;
using bench::ownCpuMs;

namespace fs = std::filesystem;
using bench::SimProcess;

struct Rig {
  Rig() {
    loop.start();
    folders.ensureProjectFolders("p1");
    const fs::path voice = folders.mediaFolder("p1", MediaKind::audio) / "voice.wav";
    writeFileAtomic(voice, sim::makeWav(3.0));
    request.text = "今天的风很大，我们早点回家吧。";
    request.characterAudioUrl = localMediaUrl(voice);
    request.values = EmotionValues{0, 0, 1, 0, 0, 0, 0, 0};
    ApiConfig endpoint;
    endpoint.id = "comfy";
    endpoint.provider = "comfyui";
    endpoint.baseUrl = sim.url;
    setup.endpoint = endpoint;
    setup.projectId = "p1";
  }
  ~Rig() { loop.stop(); }

  double runOne() { return generateDialogueAudio(request, setup, services, {}).duration; }

  SimProcess sim;
  ScratchDir dir;
  ProjectFolders folders{dir.path};
  AppLoop loop;
  ResourceStore resources;
  MediaRegistry media{folders, loop, resources};
  AudioServerMemory memory;
  // A 1 ms poll: the wait itself costs no CPU, the reads it makes do.
  AudioServices services{media, nullptr, memory, std::chrono::milliseconds(1)};
  AudioRequest request;
  AudioSetup setup;
};

void BM_OneVoicedLine(benchmark::State& state) {
  Rig rig;
  if (rig.runOne() <= 0) return state.SkipWithError("the warm-up line has no length");  // uploads the voice
  const double cpuBefore = ownCpuMs();
  const double simBefore = rig.sim.cpuMs();
  const auto wallBefore = std::chrono::steady_clock::now();
  for (auto _ : state) benchmark::DoNotOptimize(rig.runOne());
  const double n = static_cast<double>(state.iterations());
  state.counters["wall_ms"] =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wallBefore).count() / n;
  state.counters["core_cpu_ms"] = (ownCpuMs() - cpuBefore) / n;
  state.counters["server_cpu_ms"] = (rig.sim.cpuMs() - simBefore) / n;
}
BENCHMARK(BM_OneVoicedLine)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

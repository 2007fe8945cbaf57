// Waveforms of the timeline's sound clips: the first ask for a 10-minute 48 kHz stereo WAV
// decodes the file (goal < 300 ms), later asks are answered from the cached envelope (goal
// < 1 ms), here for a clip 2,000 pixels wide (1,000 bars).
#include <benchmark/benchmark.h>

#include "core/media/test_sound.h"
#include "core/media/waveform.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

struct TenMinutes {
  TenMinutes() {
    std::vector<test::SoundStretch> stretches;
    for (int i = 0; i < 60; ++i) stretches.push_back({10, static_cast<int16_t>(1000 + i * 500), i % 2 == 0});
    test::writeTestWav(file, stretches, 48000, 2);
  }
  test::TempDir dir;
  std::filesystem::path file = dir / "ten minutes.wav";
};

TenMinutes& tenMinutes() {
  static TenMinutes sound;
  return sound;
}

void BM_WaveformFirstAsk10MinuteWav(benchmark::State& state) {
  const auto& file = tenMinutes().file;
  for (auto _ : state) {
    WaveformCache cache;  // cold every time (the file itself is in the page cache)
    benchmark::DoNotOptimize(cache.peaks(file, 1000));
  }
}
BENCHMARK(BM_WaveformFirstAsk10MinuteWav)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_WaveformCachedAsk10MinuteWav(benchmark::State& state) {
  const auto& file = tenMinutes().file;
  WaveformCache cache;
  cache.peaks(file, 1000);
  const int bars = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(cache.peaks(file, bars));
}
BENCHMARK(BM_WaveformCachedAsk10MinuteWav)->Arg(1000)->Arg(20000)->ArgName("bars")->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

// The reference pictures of a shot's frame, made by the core and by a web page in a browser
// canvas, on the same inputs in the same run (bench/anchors/): three 800×1280 characters on
// white and a 1280×720 scene become the character layer, the scaled scene and the layout, each
// a PNG. The core's time includes reading and decoding the four files; the canvas's starts
// with them decoded. Goal: the core at least 3× faster (`speedup` ≥ 3).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/media/frame_composition.h"
#include "core/media/picture_decoder.h"
#include "core/media/picture_drawing.h"
#include "core/media/png_encoder.h"
#include "core/media/picture_loader.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

const fs::path kAnchors = fs::path(TAVRIN_BENCH_SOURCE_DIR) / "bench/anchors";

// Runs a program and returns what it wrote on standard output; fails unless it exits with 0.
std::string runProgram(const std::vector<std::string>& argv) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " " + argv[1] + " failed: " + text);
  return text;
}

// The anchor's inputs, written once per run by its own script, with the page beside them.
struct Inputs {
  Inputs() {
    runProgram({"python3", (kAnchors / "make_inputs.py").string(), dir.path().string()});
    fs::copy_file(kAnchors / "frame_composition_canvas.html", dir / "frame_composition_canvas.html");
    scope.addRoot(dir.path());
    for (int i = 0; i < 3; ++i) characters.push_back(localMediaUrl(dir / ("char" + std::to_string(i) + ".png")));
    scene = localMediaUrl(dir / "scene.png");
  }
  test::TempDir dir;
  FileScope scope;
  std::vector<nlohmann::json> characters;
  nlohmann::json scene;
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

// One frame's pictures from the files, as a job makes them: a fresh loader (nothing decoded
// yet), the pictures read side by side, then composed and encoded side by side.
size_t composeOnce(JobPool& pool) {
  Inputs& in = inputs();
  PictureLoader loader(&in.scope);
  std::vector<nlohmann::json> sources = in.characters;
  sources.push_back(in.scene);
  std::vector<PictureLoader::Loaded> loaded = loader.loadAll(sources, &pool);
  for (const auto& l : loaded)
    if (!l.error.empty()) throw std::runtime_error(l.error);
  FramePictureRequest request;
  for (size_t i = 0; i < 3; ++i) request.characters.push_back(loaded[i].picture);
  request.scene = loaded[3].picture;
  request.layout = true;
  const FramePictures out = composeFramePictures(request, &pool);
  return out.characterLayer.bytes().size() + out.scene->bytes().size() + out.layout->bytes().size();
}

// The job's log lines go nowhere while it is timed: thousands of them would bury the figures.
struct QuietLog {
  QuietLog() : saved(dup(2)) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    close(null);
  }
  ~QuietLog() {
    dup2(saved, 2);
    close(saved);
  }
  int saved;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Processor time of the whole process (every thread), in milliseconds.
double processCpuMs() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// As many threads as the program's job pool has.
unsigned threads() { return std::max(4u, std::thread::hardware_concurrency() * 2); }

std::optional<double> coreMedianMs;

void BM_FrameCompositionCore(benchmark::State& state) {
  inputs();  // written before the clock starts
  JobPool pool(threads());
  QuietLog quiet;
  std::vector<double> times, cpu;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuMs();
    bytes = composeOnce(pool);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(processCpuMs() - cpuStart);
  }
  coreMedianMs = median(times);
  state.counters["median_ms"] = *coreMedianMs;
  // Processor time over all threads: what the job costs, whatever else the machine runs.
  state.counters["cpu_ms"] = median(cpu);
  state.counters["png_KB"] = static_cast<double>(bytes) / 1024;
  state.counters["threads"] = threads();
}
BENCHMARK(BM_FrameCompositionCore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The canvas page in headless Chromium (7 timed runs after one warm-up), then the ratio to the
// core's median measured just before.
void BM_FrameCompositionCanvasBaseline(benchmark::State& state) {
  const std::string modules = std::string(TAVRIN_BENCH_SOURCE_DIR) + "/web/node_modules";
  if (!fs::exists(fs::path(modules) / "playwright-core")) {
    state.SkipWithError("web/node_modules has no playwright-core: run make bootstrap");
    return;
  }
  if (!coreMedianMs) {
    // Run alone (a filter left the core out): measure the core here.
    inputs();
    JobPool pool(threads());
    QuietLog quiet;
    std::vector<double> times;
    for (int i = 0; i < 15; ++i) {
      const auto start = std::chrono::steady_clock::now();
      composeOnce(pool);
      times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    coreMedianMs = median(times);
  }
  setenv("PW_MODULES", modules.c_str(), 1);
  for (auto _ : state) {
    nlohmann::json figures;
    try {
      figures = nlohmann::json::parse(runProgram(
          {"node", (kAnchors / "frame_composition_canvas.mjs").string(), inputs().dir.path().string(), "7"}));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    const double baseline = figures.at("median_ms").get<double>();
    state.SetIterationTime(baseline / 1000);
    state.counters["median_ms"] = baseline;
    state.counters["min_ms"] = figures.at("min_ms").get<double>();
    state.counters["max_ms"] = figures.at("max_ms").get<double>();
    state.counters["core_median_ms"] = *coreMedianMs;
    state.counters["speedup"] = baseline / *coreMedianMs;
  }
}
BENCHMARK(BM_FrameCompositionCanvasBaseline)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// The core's work on one thread, step by step: the processor time of each step, for tuning.
void BM_FrameCompositionSteps(benchmark::State& state) {
  inputs();
  QuietLog quiet;
  std::vector<std::string> files;
  for (const char* name : {"char0.png", "char1.png", "char2.png", "scene.png"}) {
    std::ifstream in(inputs().dir / name, std::ios::binary);
    files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::map<std::string, std::vector<double>> steps;
  auto timed = [&](const char* name, auto&& work) {
    const double start = processCpuMs();
    auto result = work();
    steps[name].push_back(processCpuMs() - start);
    return result;
  };
  for (auto _ : state) {
    std::vector<Picture> chars;
    for (int i = 0; i < 3; ++i) chars.push_back(timed("decode_char_ms", [&] { return decodePicture(files[i]); }));
    const Picture scene = timed("decode_scene_ms", [&] { return decodePicture(files[3]); });
    const Picture first = timed("resize_char_ms", [&] { return resized(chars[0], 576, 922); });
    const Picture layer = timed("layer_ms", [&] { return mergeCharactersOnly(chars); });
    const Picture scaled = timed("scale_scene_ms", [&] { return scaledToWidth(scene, 1024); });
    const Picture layout = timed("layout_ms", [&] { return *composeLayout(scaled, layer); });
    timed("encode_layer_ms", [&] { return encodePng(layer); });
    timed("encode_scene_ms", [&] { return encodePng(scaled); });
    timed("encode_layout_ms", [&] { return encodePng(layout); });
  }
  for (auto& [name, times] : steps) state.counters[name] = median(times);
}
BENCHMARK(BM_FrameCompositionSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

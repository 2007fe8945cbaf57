// The native commands' transfers: uploading a picture given as raw bytes against the same
// picture given as a JSON array of numbers (what the bridge would have to parse and convert),
// and a large download streamed straight to disk.
#include <benchmark/benchmark.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/base/file_scope.h"
#include "core/net/native_commands.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;

constexpr size_t kPictureBytes = 4 << 20;
constexpr size_t kVideoBytes = 50 << 20;

std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// A server that accepts uploads as ComfyUI does.
struct UploadServer {
  UploadServer() {
    server.route("POST", "/upload/image", [](const SimRequest&) {
      return SimResponse::json({{"name", "a.png"}, {"subfolder", ""}, {"type", "input"}});
    });
    server.start();
  }
  std::string url() const { return server.baseUrl() + "/upload/image"; }
  SimHttpServer server;
};

void BM_UploadRawBytes(benchmark::State& state) {
  UploadServer server;
  const std::string picture = noise(kPictureBytes);
  for (auto _ : state)
    benchmark::DoNotOptimize(native::upload_image(server.url(), picture, "a.png"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture.size()));
}
BENCHMARK(BM_UploadRawBytes)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UploadFromJsonNumberArray(benchmark::State& state) {
  UploadServer server;
  const std::string picture = noise(kPictureBytes);
  json numbers = json::array();
  for (char c : picture) numbers.push_back(static_cast<unsigned char>(c));
  const std::string params = json{{"imageData", numbers}}.dump();
  state.counters["params_MB"] = static_cast<double>(params.size()) / 1e6;
  for (auto _ : state) {
    const json parsed = json::parse(params);
    std::string bytes;
    bytes.reserve(parsed["imageData"].size());
    for (const json& b : parsed["imageData"]) bytes.push_back(static_cast<char>(b.get<int>()));
    benchmark::DoNotOptimize(native::upload_image(server.url(), bytes, "a.png"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * picture.size()));
}
BENCHMARK(BM_UploadFromJsonNumberArray)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadFileToPath50MB(benchmark::State& state) {
  const std::string video = noise(kVideoBytes);
  SimHttpServer server;
  server.route("GET", "/video.mp4", [&](const SimRequest&) {
    return SimResponse::text(video, 200, "video/mp4");
  });
  server.start();
  test::TempDir dir;
  FileScope scope;
  scope.addRoot(dir.path());
  const std::string target = (dir / "video.mp4").string();
  for (auto _ : state)
    native::download_file_to_path(server.baseUrl() + "/video.mp4", target, scope);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * video.size()));
}
BENCHMARK(BM_DownloadFileToPath50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

// The native commands' transfers: uploading a picture given as raw bytes against the same
// picture given as a JSON array of numbers (what the bridge would have to parse and convert),
// and a large download streamed straight to disk (flushed before it takes the final name).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/file_scope.h"
#include "core/comfyui/comfyui_client.h"
#include "core/net/native_commands.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;

// 4 << 20 is 4,194,304 bytes (4 MiB) for the picture; 50 << 20 below is 52,428,800 bytes for the
// video.
constexpr size_t kPictureBytes = 4 << 20;
constexpr size_t kVideoBytes = 50 << 20;

// A xorshift generator with a fixed seed, so every call and every run gives the same bytes, and
// they show no runs or repeats.
std::string noise(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 2463534242u;
  for (char& c : bytes) {
    // Each step mixes the 32-bit state with shifts of 13, 17 and 5; the byte stored is the low 8
    // bits of the state.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  return bytes;
}

// A server that accepts uploads as ComfyUI does.
struct UploadServer {
  UploadServer() {
    // Every upload gets the same fixed answer whatever its body, so the measured time is the
    // client's encoding and sending.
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
  // Casting to unsigned char first keeps each value in 0 to 255; a plain char would give -128 to
  // -1 for the high half.
  for (char c : picture) numbers.push_back(static_cast<unsigned char>(c));
  const std::string params = json{{"imageData", numbers}}.dump();
  state.counters["params_MB"] = static_cast<double>(params.size()) / 1e6;
  // Parsing and rebuilding happen inside the timed loop, so each iteration pays the conversion
  // before the same raw upload as BM_UploadRawBytes.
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

// A loopback server that answers every GET with the same prepared bytes, written straight from
// memory, so the figure is the client's (transfer, file writes, flush), not a server's copying.
class BlobServer {
 public:
  // body_ is only a reference, so the string must outlive the server; in
  // BM_DownloadFileToPath50MB, video is declared before server. Port 0 from the zeroed address
  // lets the kernel choose a free port.
  explicit BlobServer(const std::string& body) : body_(body) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    // getsockname reads back the port the kernel picked, which url() then uses.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener down makes the blocked accept fail, so serve() returns and the join can
  // finish.
  ~BlobServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/video.mp4"; }

 private:
  // Connections are served one at a time; the request is read only up to the end of its headers,
  // and its path and method are ignored.
  void serve() {
    for (;;) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      std::string request;
      char buf[4096];
      // A read that returns zero or an error ends the loop early, but the full response is still
      // sent.
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: " +
                               std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n";
      // A failed send is ignored; that connection is simply closed and the next accept follows.
      bool ok = sendAll(fd, head.data(), head.size()) && sendAll(fd, body_.data(), body_.size());
      (void)ok;
      ::close(fd);
    }
  }
  // send may write only part of the buffer, so the loop advances past what went out; MSG_NOSIGNAL
  // makes a closed peer return an error instead of raising SIGPIPE.
  static bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
      const ssize_t sent = ::send(fd, p, n, MSG_NOSIGNAL);
      if (sent <= 0) return false;
      p += sent;
      n -= static_cast<size_t>(sent);
    }
    return true;
  }
  const std::string& body_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Each iteration downloads the same 50 MiB into the same target path, which lies under the one
// root given to the scope.
void BM_DownloadFileToPath50MB(benchmark::State& state) {
  const std::string video = noise(kVideoBytes);
  BlobServer server(video);
  test::TempDir dir;
  FileScope scope;
  scope.addRoot(dir.path());
  const std::string target = (dir / "video.mp4").string();
  for (auto _ : state) native::download_file_to_path(server.url(), target, scope);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * video.size()));
}
BENCHMARK(BM_DownloadFileToPath50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

// The bridge's costs: a JSON-RPC round trip over loopback, and what one progress tick on a
// large store costs the core before its patch text reaches a connection.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/base/manual_scheduler.h"
#include "core/persistence/store.h"
#include "server/bridge_server.h"
#include "server/rpc.h"
#include "server/rpc_connection.h"
#include "server/store_sync.h"

namespace tavrin {
namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// ---- RPC round trip ---------------------------------------------------------------------

struct RunningBridge {
  // bench.noop answers null and does no work, so a round trip measures the socket, the framing and
  // the dispatch, nothing else.
  RunningBridge() : rpc(loop, pool) {
    loop.start();
    rpc.addLoop("bench.noop", [](const json&) { return json(nullptr); });
    const auto tmp = std::filesystem::temp_directory_path();
    server = std::make_unique<BridgeServer>(loop, stores, rpc, scope, events,
                                            BridgeOptions{0, tmp, tmp / "tavrin-bench-uploads"});
    server->start();
  }
  // Teardown runs in reverse: the server stops and is destroyed while the loop it was given still
  // runs, then the loop stops and the pool's two threads are joined.
  ~RunningBridge() {
    server->stop();
    server.reset();
    loop.stop();
    pool.join();
  }
  AppLoop loop;
  JobPool pool{2};
  StoreRegistry stores;
  FileScope scope;
  EventBus events;
  RpcRegistry rpc;
  std::unique_ptr<BridgeServer> server;
};

// One websocket is opened and handshaken before the loop and reused, so each iteration times only
// one request's write and its answer's read.
void BM_RpcRoundTrip(benchmark::State& state) {
  RunningBridge bridge;
  const std::string host = "127.0.0.1:" + std::to_string(bridge.server->port());
  net::io_context io;
  websocket::stream<tcp::socket> ws(io);
  ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), bridge.server->port()));
  // The upgrade request carries the server's session token as a cookie and an Origin naming the
  // same host and port it connects to.
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(beast::http::field::cookie, "tavrin_session=" + bridge.server->token());
    req.set(beast::http::field::origin, "http://" + host);
  }));
  ws.handshake(host, "/rpc");
  ws.text(true);

  // Each iteration's time is kept apart, so a median and a 99th percentile can be reported beside
  // the benchmark's mean.
  std::vector<double> micros;
  beast::flat_buffer buffer;
  int64_t id = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const std::string request =
        R"({"jsonrpc":"2.0","id":)" + std::to_string(++id) + R"(,"method":"bench.noop"})";
    ws.write(net::buffer(request));
    ws.read(buffer);
    // Emptying the buffer keeps the next read from appending to the previous answer.
    buffer.consume(buffer.size());
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(micros.begin(), micros.end());
  if (!micros.empty()) {
    state.counters["median_us"] = micros[micros.size() / 2];
    // The index is always below the size: with 1,000 samples it is 1000 * 99 / 100 = 990, the
    // 991st smallest; with one sample it is 0.
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  }
  ws.close(websocket::close_code::normal);
}
BENCHMARK(BM_RpcRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

// ---- a progress tick on a store of 5,000 shots -------------------------------------------

class ShotStore : public Store {
 public:
  // Subscribers name the store by this string in subscribe below.
  explicit ShotStore(size_t shots) : Store("storyboard-storage") {
    json list = json::array();
    for (size_t i = 0; i < shots; ++i) {
      list.push_back({{"id", "shot-" + std::to_string(i)},
                      {"order", i},
                      {"description", "镜头描述：角色走进雨夜的街道，霓虹灯在水面上闪烁"},
                      {"dialogue", "我们必须在天亮之前离开这里。"},
                      {"characters", {"林夏", "周远"}},
                      {"scene", "雨夜街道"},
                      {"imageUrl", "http://asset.localhost/%2Fhome%2Fu%2Fshot.png"},
                      {"videoUrl", nullptr},
                      {"duration", 5},
                      {"progress", 0}});
    }
    state_ = {{"shots", std::move(list)}};
  }
  json snapshot() const override { return state_; }
  void applyRestored(const json&) override {}

  // What a store action does: change one field, publish the op it made.
  void setProgress(size_t shot, int progress) {
    // Only one field of the 5,000 shots changes, and the published op replaces that one path, e.g.
    // /shots/1234/progress, so the op's size does not grow with the store.
    state_["shots"][shot]["progress"] = progress;
    publish(json::array({{{"op", "replace"},
                          {"path", "/shots/" + std::to_string(shot) + "/progress"},
                          {"value", progress}}}));
  }

 private:
  json state_;
};

void BM_ProgressTickOnLargeStore(benchmark::State& state) {
  // The argument is the number of subscribed connections, 1 or 4.
  const int connections = static_cast<int>(state.range(0));
  ManualScheduler loop;
  JobPool pool(1);
  RpcRegistry rpc(loop, pool);
  StoreRegistry stores;
  ShotStore store(5000);
  stores.add(store);
  auto sync = std::make_shared<StoreSync>(stores);

  // Connections whose sink stands in for the socket queue: the patch text handed over is
  // where the core's work ends.
  size_t lastBytes = 0;
  std::vector<std::shared_ptr<RpcConnection>> peers;
  for (int i = 0; i < connections; ++i) {
    // The sink only measures the text taken out of each message; the last one wins, so
    // bytes_per_patch is the size of the final patch sent.
    peers.push_back(std::make_shared<RpcConnection>(rpc, [&](Outgoing message) {
      lastBytes = message.takeText()->size();
    }));
    sync->subscribe(peers.back(), json::array({"storyboard-storage"}));
  }

  int progress = 0;
  for (auto _ : state) {
    // The value cycles 1, 2, … 99, 0, 1, so every tick sets a different number from the one before
    // it.
    store.setProgress(1234, ++progress % 100);
  }
  state.counters["bytes_per_patch"] = static_cast<double>(lastBytes);
  // Subscriptions are dropped and connections closed before the pool is joined, while the store
  // and the registries they point to still exist.
  sync->detach();
  for (auto& p : peers) p->close();
  pool.join();
}
// The two runs show how a tick's cost grows from one subscriber to four.
BENCHMARK(BM_ProgressTickOnLargeStore)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

// The gauges against the ComfyUI simulator over real sockets: both message forms, reconnection,
// address changes and deletion, keyed servers, and releasing memory.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/comfyui/comfyui_activity.h"
#include "core/comfyui/comfyui_provider.h"
#include "core/monitor/gpu_monitor.h"
#include "core/net/http_client.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_service.h"

namespace tavrin {
namespace {

using sim::ComfyUiSim;
using test::waitUntil;
using namespace std::chrono_literals;

// Simulator options that emit the monitor messages every 20 ms in the given form ("gpus" or
// "devices"), with 5 ms of work per node so runs finish quickly.
sim::ComfyUiSimOptions monitored(std::string form = "gpus") {
  sim::ComfyUiSimOptions o;
  o.workPerNode = 5ms;
  o.crystools = true;
  o.crystoolsEvery = 20ms;
  o.crystoolsForm = std::move(form);
  return o;
}

// An empty key means a server without one.
ApiConfig comfy(const std::string& id, const std::string& baseUrl, const std::string& key = "") {
  ApiConfig c;
  c.id = id;
  c.name = "server " + id;
  c.provider = "comfyui";
  c.baseUrl = baseUrl;
  c.apiKey = key;
  return c;
}

class GpuMonitorTest : public ::testing::Test {
 protected:
  // The monitor is built, and later destroyed, on the loop's thread, as its destructor requires.
  // The short retry and cleanHold keep reconnection and release tests within a few hundred
  // milliseconds.
  GpuMonitorTest() {
    loop.start();
    // Notices are pushed under noticeMutex because takeNotices reads them from the test thread.
    events.onNotice([this](const Notice& n) {
      std::lock_guard lock(noticeMutex);
      notices.push_back(n.title + "|" + n.text);
    });
    loop.invoke([this] {
      GpuMonitorTiming timing;
      timing.retryEvery = 100ms;
      timing.cleanHold = 150ms;
      monitor = std::make_unique<GpuMonitor>(loop.context().get_executor(), pool, events, timing);
      test::followPatches(monitor->store(), mirror, [this](const StorePatch& p) { patches.push_back(p.ops); });
    });
  }
  // The monitor goes first, on the loop, closing its watches. Then the pool is joined so no job
  // outlives it, and only then does the loop stop.
  ~GpuMonitorTest() override {
    loop.invoke([this] { monitor.reset(); });
    pool.join();
    loop.stop();
  }

  void follow(std::vector<ApiConfig> configs) {
    loop.invoke([&] { monitor->follow(configs); });
  }
  // Reads the snapshot on the loop and returns null for an id that has no entry, which the
  // deletion test checks.
  json entry(const std::string& id) {
    return loop.invoke([&] {
      const json servers = monitor->store().snapshot()["servers"];
      return servers.contains(id) ? servers[id] : json();
    });
  }
  bool waitEntry(const std::string& id, const std::function<bool(const json&)>& cond, std::chrono::milliseconds d = 5s) {
    return waitUntil([&] { return cond(entry(id)); }, d);
  }
  // True only for a connected entry with exactly one card of that name and percent.
  static bool connectedWith(const json& e, const std::string& card, double percent) {
    return e.is_object() && e["connected"] == true && e["devices"].size() == 1 && e["devices"][0]["name"] == card &&
           e["devices"][0]["percent"] == percent;
  }
  // Starts a release and waits for its answer.
  bool clean(const std::string& id) {
    // The done callback resolves the promise on the loop; the test thread blocks until it does. An
    // exception thrown by clean comes back through loop.invoke.
    std::promise<bool> sent;
    auto answer = sent.get_future();
    loop.invoke([&] { monitor->clean(id, [&sent](bool ok) { sent.set_value(ok); }); });
    return answer.get();
  }
  std::vector<std::string> takeNotices() {
    std::lock_guard lock(noticeMutex);
    // Empties the list, so each check sees only the notices since the previous one.
    return std::exchange(notices, {});
  }

  AppLoop loop;
  JobPool pool{2};
  EventBus events;
  std::unique_ptr<GpuMonitor> monitor;
  json mirror;
  std::vector<json> patches;  // on the loop
  std::mutex noticeMutex;
  std::vector<std::string> notices;
};

// One server per message form, plus one with the cpu option that connects but reports no card. b's
// address has a trailing slash and is still watched.
TEST_F(GpuMonitorTest, GaugesReadBothFormsAndACpuServerHasNoCard) {
  ComfyUiSim cards(monitored("gpus")), list(monitored("devices")), cpu(monitored("gpus"));
  cpu.setOptions({{"cpu", true}});
  for (auto* s : {&cards, &list, &cpu}) s->start();
  follow({comfy("a", cards.baseUrl()), comfy("b", list.baseUrl() + "/"), comfy("c", cpu.baseUrl())});
  EXPECT_EQ(loop.invoke([&] { return monitor->store().snapshot()["order"]; }), json({"a", "b", "c"}));
  // The simulator's card has 24564 MiB with 2456 MiB used, which deviceJson rounds to 10.0
  // percent.
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); })) << entry("a");
  EXPECT_EQ(entry("a")["devices"][0]["total"], 24564);
  EXPECT_EQ(entry("a")["devices"][0]["used"], 2456);
  EXPECT_TRUE(waitEntry("b", [](const json& e) {
    return connectedWith(e, "NVIDIA GeForce RTX 4090 : cudaMallocAsync", 10.0);
  })) << entry("b");
  EXPECT_TRUE(waitEntry("c", [](const json& e) { return e["connected"] == true && e["loading"] == false; }));
  std::this_thread::sleep_for(100ms);  // several messages
  EXPECT_EQ(entry("c")["devices"], json::array());

  // Steady memory sends nothing: a message a second stays a patch only when something moved.
  const size_t before = loop.invoke([&] { return patches.size(); });
  // About ten messages arrive in this time, and none of them changes a rounded value.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(loop.invoke([&] { return patches.size(); }), before);
}

TEST_F(GpuMonitorTest, WithoutAnAddressNothingIsWatched) {
  follow({comfy("a", "")});
  // With an empty address the entry stops loading but never connects.
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return e["loading"] == false; }));
  EXPECT_EQ(entry("a")["connected"], false);
}

TEST_F(GpuMonitorTest, ReconnectsWhenTheServerComesBack) {
  auto server = std::make_unique<ComfyUiSim>(monitored());
  server->start();
  // The port is kept so the new simulator comes up at the same address the watch retries.
  const uint16_t port = server->port();
  follow({comfy("a", server->baseUrl())});
  ASSERT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); }));
  server.reset();  // down: off, and no stale numbers
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return e["connected"] == false && e["devices"].empty(); }));
  // With retryEvery at 100 ms, this covers about three failed attempts.
  std::this_thread::sleep_for(300ms);  // a few failed attempts
  server = std::make_unique<ComfyUiSim>(monitored(), port);
  server->start();
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); }));
  // A restart drops every socket; the gauge is back shortly after.
  server->restart();
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return e["connected"] == false; }, 2s));
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); }));
  // Exactly one socket after reconnecting: no second watch opened alongside the first.
  EXPECT_EQ(server->openSockets(), 1u);
}

TEST_F(GpuMonitorTest, AnAddressChangeRestartsTheWatchAndDeletionClosesIt) {
  // Each server uses a different form, so the card name shows which server the gauge is reading.
  ComfyUiSim first(monitored("gpus")), second(monitored("devices"));
  first.start();
  second.start();
  follow({comfy("a", first.baseUrl())});
  ASSERT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); }));
  EXPECT_EQ(first.openSockets(), 1u);

  ApiConfig renamed = comfy("a", first.baseUrl());
  renamed.name = "渲染机";
  follow({renamed});  // a new name keeps the socket
  EXPECT_EQ(entry("a")["name"], "渲染机");
  EXPECT_EQ(entry("a")["connected"], true);

  // The address changes, so the watch starts over on the second server and the first server's
  // socket closes.
  follow({comfy("a", second.baseUrl())});
  EXPECT_TRUE(waitEntry("a", [](const json& e) {
    return connectedWith(e, "NVIDIA GeForce RTX 4090 : cudaMallocAsync", 10.0);
  }));
  EXPECT_TRUE(waitUntil([&] { return first.openSockets() == 0; }));
  EXPECT_EQ(second.openSockets(), 1u);

  // An empty list removes the entry and closes its socket.
  follow({});
  EXPECT_TRUE(entry("a").is_null());
  EXPECT_TRUE(waitUntil([&] { return second.openSockets() == 0; }));
  std::this_thread::sleep_for(300ms);  // no retry opens it again
  EXPECT_EQ(second.openSockets(), 0u);
}

TEST_F(GpuMonitorTest, AKeyedServerIsWatchedWithItsKey) {
  ComfyUiSim keyed(monitored());
  // Only clients that send k-42 are accepted; b's wrong key leaves it loaded but disconnected.
  keyed.setOptions({{"apiKey", "k-42"}});
  keyed.start();
  follow({comfy("a", keyed.baseUrl(), "k-42"), comfy("b", keyed.baseUrl(), "wrong")});
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); }));
  EXPECT_TRUE(waitEntry("b", [](const json& e) { return e["loading"] == false; }));
  EXPECT_EQ(entry("b")["connected"], false);
  // The right key given later: the watch starts over with it.
  follow({comfy("a", keyed.baseUrl(), "k-42"), comfy("b", keyed.baseUrl(), "k-42")});
  EXPECT_TRUE(waitEntry("b", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); }));
}

json samplerRun() {
  return {{"1", {{"class_type", "EmptyImage"},
                 {"inputs", {{"width", 64}, {"height", 64}, {"batch_size", 1}, {"color", 0}}}}},
          {"2", {{"class_type", "PreviewImage"}, {"inputs", {{"images", {"1", 0}}}}}}};
}

// Queues a graph the way another client of the server would.
void runElsewhere(const ComfyUiSim& server, const std::string& key = "") {
  // Queued with client_id "other" and the key sent as a Bearer token, so the monitor must not
  // count this run as its own.
  HttpRequest request;
  request.method = "POST";
  request.url = server.baseUrl() + "/prompt";
  request.headers = {{"Content-Type", "application/json"}};
  if (!key.empty()) request.headers.emplace_back("Authorization", "Bearer " + key);
  request.body = json{{"client_id", "other"}, {"prompt", samplerRun()}}.dump();
  ASSERT_EQ(HttpClient::send(request).status, 200);
}

// The history's size is taken as the number of prompts the server has received.
size_t promptsSeen(const ComfyUiSim& server) {
  HttpRequest request;
  request.url = server.baseUrl() + "/history";
  return json::parse(HttpClient::send(request).body).size();
}

TEST_F(GpuMonitorTest, CleaningRunsTheReleaseGraphAndTheMemoryDrops) {
  ComfyUiSim server(monitored());
  server.start();
  server.setOptions({{"apiKey", "k"}});
  follow({comfy("a", server.baseUrl(), "k")});
  // Models stay loaded after this run, which raises the simulator's usage to 70 percent.
  runElsewhere(server, "k");  // models stay loaded after a run
  ASSERT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 70.0); })) << entry("a");

  // true means the server took the release; cleaning stays set until cleanHold has passed, and
  // memory falls back to 10 percent.
  EXPECT_TRUE(clean("a"));
  EXPECT_EQ(entry("a")["cleaning"], true);
  EXPECT_EQ(takeNotices(), std::vector<std::string>{"清理指令已发送|正在清理显存..."});
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 10.0); }));
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return e["cleaning"] == false; }));
  // An id without a gauge throws Error, which loop.invoke passes back to the test thread.
  EXPECT_THROW(loop.invoke([&] { monitor->clean("unknown", [](bool) {}); }), Error);
}

TEST_F(GpuMonitorTest, CleaningWaitsOnlyForOurOwnWorkOnThatServer) {
  ComfyUiSim busy(monitored()), other(monitored());
  // With forever set, our picture keeps running until it is cancelled.
  busy.setOptions({{"forever", true}});
  busy.start();
  other.start();
  // The followed address ends in a slash and the provider's does not; the refusal below shows they
  // still count as the same server.
  follow({comfy("a", busy.baseUrl() + "/"), comfy("b", other.baseUrl())});
  // A picture of ours that runs until it is cancelled.
  ComfyUIProvider provider(comfy("a", busy.baseUrl()), {pool, loop.context().get_executor(), {}, nullptr, {}});
  CancelSource cancel;
  std::promise<void> ended;
  provider.generateImageAsync({{"text", "灯塔"}, {"width", 64}, {"height", 64}}, {}, cancel.token(),
                              [&ended](std::exception_ptr, ComfyImageResult) { ended.set_value(); });
  ASSERT_TRUE(waitEntry("a", [](const json& e) { return connectedWith(e, "GPU 0", 70.0); })) << entry("a");
  // Recorded so the release graph can be seen arriving later.
  const size_t prompts = promptsSeen(busy);

  EXPECT_FALSE(clean("a"));
  EXPECT_EQ(takeNotices(), std::vector<std::string>{"无法清理|当前有任务正在运行中，请等待任务完成后再试。"});
  EXPECT_EQ(entry("a")["cleaning"], false);
  EXPECT_TRUE(clean("b")) << "another server is not held up";
  takeNotices();

  // Waits for the run's end callback before trying again, so no work of ours is left on the
  // server.
  cancel.cancel();
  ended.get_future().get();
  EXPECT_TRUE(clean("a"));
  EXPECT_TRUE(waitUntil([&] { return promptsSeen(busy) > prompts; }));
  EXPECT_EQ(takeNotices(), std::vector<std::string>{"清理指令已发送|正在清理显存..."});
}

TEST_F(GpuMonitorTest, AFailedReleaseIsToldAndTheGaugeComesBack) {
  ComfyUiSim lacking(monitored());
  // This server lacks the release node class, so it answers the release with a 400 that names the
  // class.
  lacking.setOptions({{"missingClasses", {"easy cleanGpuUsed"}}});
  lacking.start();
  uint16_t gone = 0;
  {
    ComfyUiSim s(monitored());
    s.start();
    gone = s.port();
  }
  follow({comfy("a", lacking.baseUrl()), comfy("b", "http://127.0.0.1:" + std::to_string(gone))});
  EXPECT_FALSE(clean("a"));
  const auto refused = takeNotices();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_TRUE(refused[0].starts_with("清理失败|Failed to send cleanup command: 400 {")) << refused[0];
  EXPECT_NE(refused[0].find("easy cleanGpuUsed"), std::string::npos) << refused[0];
  EXPECT_FALSE(clean("b"));
  EXPECT_EQ(takeNotices(), std::vector<std::string>{"清理失败|无法连接到 ComfyUI 服务"});
  // After a refused release, each gauge's cleaning flag comes back false.
  EXPECT_TRUE(waitEntry("a", [](const json& e) { return e["cleaning"] == false; }));
  EXPECT_TRUE(waitEntry("b", [](const json& e) { return e["cleaning"] == false; }));
}

}  // namespace
}  // namespace tavrin

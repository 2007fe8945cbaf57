// What the gauges read from a resource monitor's messages, in both forms servers send.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/monitor/gpu_devices.h"
#include "core/monitor/gpu_monitor_store.h"

namespace tavrin {
namespace {

using json = nlohmann::json;


// Wraps the data in a monitor-typed message and serialises it, as the reader receives socket text.
std::string monitor(json data) { return json{{"type", "crystools.monitor"}, {"data", std::move(data)}}.dump(); }

// A device-list entry with sizes in megabytes; the reader ignores the index.
json card(const char* name, const char* type, double totalMb, double freeMb) {
  return {{"name", name}, {"type", type}, {"index", 0}, {"vram_total", totalMb}, {"vram_free", freeMb}};
}

// Total, used and percent over every card, as a gauge shows them.
struct Load {
  double totalMiB = 0, usedMiB = 0, percent = 0;
};
// The gauge's sums across all cards, in MiB. With no capacity at all the percent is 0, so an empty
// list does not divide by zero.
Load loadOf(const std::vector<GpuDevice>& devices) {
  Load l;
  for (const auto& d : devices) {
    l.totalMiB += d.totalBytes / kBytesPerMiB;
    l.usedMiB += d.usedBytes / kBytesPerMiB;
  }
  l.percent = l.totalMiB > 0 ? l.usedMiB / l.totalMiB * 100 : 0;
  return l;
}

TEST(GpuDevices, BothMessageFormsAndCpuDevices) {
  struct Case {
    const char* what;
    std::string message;
    std::vector<std::string> names;
    double percent;
  };
  constexpr double GiB = 1024 * kBytesPerMiB;
  const json gpus = {{"device_type", "cuda"},
                     {"gpus", {{{"gpu_utilization", 3}, {"vram_total", 24 * GiB}, {"vram_used", 6 * GiB}},
                               {{"gpu_utilization", 0}, {"vram_total", 8 * GiB}, {"vram_used", 2 * GiB}}}}};
  // Worked examples: two cards of 24576 and 8192 MiB with 12288 and 0 used give 12288/32768 = 37.5
  // %. The monitor's form has 6 of 24 and 2 of 8 GiB used, 8/32 = 25 %. "CUDA:0 X" with an empty
  // type is a card by its name, and its prefix is stripped despite the capitals.
  const Case cases[] = {
      {"two cards half full", monitor({{"devices", {card("cuda:0 A", "cuda", 16384, 8192), card("cuda:1 B", "cuda", 16384, 8192)}}}),
       {"A", "B"}, 50},
      {"37.5 % over two cards", monitor({{"devices", {card("cuda:0 A", "cuda", 24576, 12288), card("cuda:1 B", "cuda", 8192, 8192)}}}),
       {"A", "B"}, 37.5},
      {"data as the list itself", monitor(json::array({card("cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync", "cuda", 1000, 250)})),
       {"NVIDIA GeForce RTX 4090 : cudaMallocAsync"}, 75},
      {"a card known by its name only", monitor({{"devices", {card("CUDA:0 X", "", 1000, 500)}}}), {"X"}, 50},
      {"only a CPU entry", monitor({{"devices", {card("cpu", "cpu", 32768, 16384)}}}), {}, 0},
      {"a CPU named like one", monitor({{"devices", {card("cuda cpu fallback", "cuda", 100, 0)}}}), {}, 0},
      {"the monitor's own form, in bytes", monitor(gpus), {"GPU 0", "GPU 1"}, 25},
      {"the monitor's form on a CPU device", monitor({{"device_type", "cpu"}, {"gpus", gpus["gpus"]}}), {}, 0},
      {"a card the monitor cannot read", monitor({{"device_type", "cuda"}, {"gpus", {{{"vram_total", -1}, {"vram_used", -1}}}}}),
       {}, 0},
      {"no list at all", monitor({{"cpu_utilization", 5}}), {}, 0},
  };
  // Every case is a monitor message, so the result must not be nullopt, even for the cases with no
  // cards.
  for (const Case& c : cases) {
    const auto devices = readMonitorMessage(c.message);
    ASSERT_TRUE(devices) << c.what;
    std::vector<std::string> names;
    for (const auto& d : *devices) names.push_back(d.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_DOUBLE_EQ(loadOf(*devices).percent, c.percent) << c.what;
  }
}

TEST(GpuDevices, OtherMessagesAreNotReadAndBrokenOnesThrow) {
  EXPECT_FALSE(readMonitorMessage(R"({"type":"status","data":{"status":{}}})"));
  // This message contains the type's text inside a node field, so it gets past the substring
  // filter and is parsed, but its type still rejects it.
  EXPECT_FALSE(readMonitorMessage(R"({"type":"executing","data":{"node":"crystools.monitor"}})"));
  // Truncated JSON passes the filter and makes the parser throw.
  EXPECT_THROW(readMonitorMessage(R"({"type":"crystools.monitor","data":)"), std::exception);
}

TEST(GpuDevices, ACardAsTheGaugeEntryShowsIt) {
  // The expected entry gives sizes in whole MiB: 25757220864 bytes is exactly 24564, and 2456.4
  // MiB shows as 2456. A card with a total of 0 shows 0 percent.
  EXPECT_EQ(GpuMonitorStore::deviceJson({"GPU 0", 25757220864.0, 2575722086.4}),
            (json{{"name", "GPU 0"}, {"total", 24564}, {"used", 2456}, {"percent", 10.0}}));
  EXPECT_EQ(GpuMonitorStore::deviceJson({"A", 0, 0})["percent"], 0.0);
}

TEST(GpuDevices, SocketAddressFollowsTheServerAddress) {
  EXPECT_EQ(monitorSocketUrl(""), "");
  const std::string plain = monitorSocketUrl("http://127.0.0.1:8188/");
  EXPECT_TRUE(plain.starts_with("ws://127.0.0.1:8188/ws?clientId=")) << plain;
  // The 32 characters are the UUID's hex digits without its four dashes.
  EXPECT_EQ(plain.size(), std::string("ws://127.0.0.1:8188/ws?clientId=").size() + 32);  // a UUID without dashes
  // An https address gives wss, and the path is kept before "/ws".
  EXPECT_TRUE(monitorSocketUrl("https://gpu.example/comfy").starts_with("wss://gpu.example/comfy/ws?clientId="));
}

}  // namespace
}  // namespace tavrin

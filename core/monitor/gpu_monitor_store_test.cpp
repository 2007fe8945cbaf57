// The gauge store publishes exactly what changed, and little of it: a monitor message that
// moves one card's memory is one small operation.
#include <gtest/gtest.h>

#include "core/monitor/gpu_monitor_store.h"
#include "core/testsupport/store_mirror.h"

namespace tavrin {
namespace {


TEST(GpuMonitorStore, EndpointsComeGoAndKeepTheirOrder) {
  GpuMonitorStore store;
  json mirror;
  std::vector<json> patches;
  test::followPatches(store, mirror, [&](const StorePatch& p) { patches.push_back(p.ops); });
  store.setGauges({{"a", "一号"}, {"b", "二号"}});
  store.setConnected("a", true);
  store.setGauges({{"b", "二号"}, {"a", "主机"}});  // reordered and renamed: a keeps its state
  EXPECT_EQ(mirror["order"], json({"b", "a"}));
  EXPECT_EQ(mirror["servers"]["a"]["connected"], true);
  EXPECT_EQ(mirror["servers"]["a"]["name"], "主机");
  store.setGauges({{"b", "二号"}});
  EXPECT_FALSE(mirror["servers"].contains("a"));
  const size_t count = patches.size();
  store.setGauges({{"b", "二号"}});
  store.setConnected("b", false);
  store.setConnected("gone", true);
  EXPECT_EQ(patches.size(), count) << "nothing changed, nothing sent";
}

TEST(GpuMonitorStore, AMovingCardIsOneSmallOperation) {
  GpuMonitorStore store;
  json mirror;
  std::vector<json> patches;
  store.setGauges({{"8c3e1d2a-1111-4222-8333-944445555666", "本地"}});
  const std::string id = "8c3e1d2a-1111-4222-8333-944445555666";
  test::followPatches(store, mirror, [&](const StorePatch& p) { patches.push_back(p.ops); });
  const double total = 24564 * kBytesPerMiB;
  store.setDevices(id, {{"GPU 0", total, 2456 * kBytesPerMiB}});  // a card appears: the list
  ASSERT_EQ(patches.size(), 1u);
  EXPECT_EQ(patches.back()[0]["path"], "/servers/" + id + "/devices");

  struct Step {
    double usedMiB;
    std::string path;  // of the one operation; "" for no patch at all
  };
  const Step steps[] = {
      {2456, ""},                                           // the same again
      {2457, "/servers/" + id + "/devices/0/used"},         // 10.0 % still
      {2500, "/servers/" + id + "/devices/0"},              // used and percent: the card whole
  };
  for (const Step& s : steps) {
    const size_t before = patches.size();
    store.setDevices(id, {{"GPU 0", total, s.usedMiB * kBytesPerMiB}});
    if (s.path.empty()) {
      EXPECT_EQ(patches.size(), before) << s.usedMiB;
      continue;
    }
    ASSERT_EQ(patches.size(), before + 1) << s.usedMiB;
    ASSERT_EQ(patches.back().size(), 1u) << patches.back();
    EXPECT_EQ(patches.back()[0]["path"], s.path);
    EXPECT_LT(patches.back().dump().size(), 200u) << patches.back();
  }
  store.setDevices(id, {});
  EXPECT_EQ(mirror["servers"][id]["devices"], json::array());
  store.reset(id);
  EXPECT_EQ(mirror["servers"][id]["loading"], true);
}

}  // namespace
}  // namespace tavrin

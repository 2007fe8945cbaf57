// The gauges on the whole program: they follow the ComfyUI endpoints of the settings, and
// gpu.clean is not held up by a task a crashed run left "processing".
#include <gtest/gtest.h>

#include "core/testsupport/temp_dir.h"
#include "shell/app_test_support.h"
#include "tools/sim/comfyui_service.h"

namespace tavrin {
namespace {

using json = nlohmann::json;
using test::waitUntil;

class GpuMethods : public ::testing::Test, public test::ServingApp {
 protected:
  json result(const std::string& method, const json& params = json::object()) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << " " << params.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }
  json gauge(const std::string& configId) {
    const json servers = state("gpu-monitor")["servers"];
    return servers.contains(configId) ? servers[configId] : json();
  }
};

TEST_F(GpuMethods, GaugesFollowTheEndpointsAndAStaleTaskDoesNotBlockCleaning) {
  sim::ComfyUiSimOptions options;
  options.workPerNode = std::chrono::milliseconds(5);
  options.crystools = true;
  options.crystoolsEvery = std::chrono::milliseconds(20);
  sim::ComfyUiSim server(options);
  server.start();
  result("settings.addApiConfig", {{"config", {{"name", "对话"}, {"provider", "openai"}, {"baseUrl", "http://127.0.0.1:9"},
                                               {"apiKey", "sk"}}}});
  const std::string id = result("settings.addApiConfig", {{"config", {{"name", "本地"}, {"provider", "comfyui"},
                                                                        {"baseUrl", server.baseUrl()}}}})["configId"];
  EXPECT_EQ(state("gpu-monitor")["order"], json::array({id}));
  ASSERT_TRUE(waitUntil([&] { return gauge(id)["connected"] == true && gauge(id)["devices"].size() == 1; }))
      << gauge(id);

  // Left "processing" by a run that ended without finishing it: no job of this run holds it.
  result("assets.addTask", {{"task", {{"status", "processing"}, {"type", "video"}, {"startTime", 1700000000000}}}});
  EXPECT_EQ(result("gpu.clean", {{"configId", id}}), json({{"ok", true}}));
  EXPECT_EQ(gauge(id)["cleaning"], true);
  EXPECT_TRUE(waitUntil([&] { return gauge(id)["cleaning"] == false; }));

  EXPECT_EQ(call("gpu.clean", {{"configId", "nope"}})["error"]["message"], "未找到该 ComfyUI 服务配置");
  result("settings.deleteApiConfig", {{"configId", id}});
  EXPECT_EQ(state("gpu-monitor")["servers"], json::object());
  EXPECT_TRUE(waitUntil([&] { return server.openSockets() == 0; }));
}

}  // namespace
}  // namespace tavrin

// frames.* on the whole program: a frame job keeps to the project its shot is in while the user
// opens another one, and the frame tabs are offered the ComfyUI endpoints and the standard
// workflow first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/local_media_url.h"
#include "shell/app_test_support.h"
#include "tools/sim/generic_services.h"

namespace tavrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs frame methods against a served app, with simulated services started for each test. One test
// starts a start-frame job through a webhook config and switches the current story once the
// webhook has a request. It then waits for the task in the asset store and checks that the image
// path, the shot, its saved storyboard.json and the resource record all belong to the first story.
// The other test checks which configs and workflows frames.options offers.
class FrameMethods : public ::testing::Test, public test::ServingApp {
 protected:
  void SetUp() override { services.start(); }
  void TearDown() override { services.stop(); }

  json result(const std::string& method, const json& params = json::object()) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << " " << params.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }
  // Scans asset-storage's tasks for the id and returns a null json when the task is absent, which
  // the polling loop treats as not ready.
  json taskOf(const std::string& id) {
    const json assets = state("asset-storage");
    for (const auto& t : assets["tasks"])
      if (t["id"] == id) return t;
    return json();
  }

  sim::ServiceSim services;
};

TEST_F(FrameMethods, AFrameJobWritesIntoItsOwnProjectAfterASwitch) {
  const std::string first = result("story.createStory", {{"title", "雨夜"}})["storyId"];
  const std::string second = result("story.createStory", {{"title", "晴天"}})["storyId"];
  const std::string chapter = result("story.createChapter", {{"storyId", first}, {"title", "第一章"}})["chapterId"];
  result("story.setCurrentStory", {{"storyId", first}});
  const std::string shotId =
      result("storyboard.addShot", {{"chapterId", chapter}, {"shot", {{"sequence", 1}, {"description", "雨夜街头"}}}})["shotId"];
  const std::string configId = result("settings.addApiConfig", {{"config",
                                                                 {{"name", "钩子"},
                                                                  {"provider", "n8n"},
                                                                  {"baseUrl", services.webhookUrl() + "/url/slow-800"}}}})["configId"];

  const std::string taskId = result("frames.generate", {{"chapterId", chapter},
                                                        {"shotId", shotId},
                                                        {"frame", "start"},
                                                        {"configId", configId}})["taskId"];
  // Waits up to 5 seconds for the webhook's first request, so the story switch below happens after
  // the job has been sent.
  for (int i = 0; i < 500 && services.webhook().requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  result("story.setCurrentStory", {{"storyId", second}});
  json task;
  for (int i = 0; i < 1000; ++i) {
    task = taskOf(taskId);
    // A null task fails is_object and keeps the loop going; any status other than processing ends
    // it, within 10 seconds at most.
    if (task.is_object() && task["status"] != "processing") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(task["status"], "completed") << task.dump();
  EXPECT_EQ(task["kind"], "startFrame");
  const std::string url = task["resultUrl"];
  // Three parents up from the image file is the folder named by the story id, so the frame was
  // saved in the first project though the second is now current.
  EXPECT_EQ(fs::path(pathFromLocalMediaUrl(url)).parent_path().parent_path().parent_path().filename(), first);

  // The shot of the first project holds the frame, in the store and in its storyboard.json.
  const json shot = state("storyboard-storage")["shots"][chapter][0];
  EXPECT_EQ(shot["startFrameImageUrl"], url);
  EXPECT_EQ(shot["startFrameStatus"], "completed");
  // Saving all and then polling storyboard.json for up to 2 seconds shows the completed frame
  // reaches the first project's file.
  result("app.saveAllImmediately");
  const fs::path file = dir() / "documents" / "VantoraCreator" / "Projects" / first / "data" / "storyboard.json";
  for (int i = 0; i < 200 && readFile(file).find(url) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(readFile(file).find(url), std::string::npos);
  const json resources = state("resource-storage");
  for (const auto& r : resources["resources"])
    if (r["url"] == url) EXPECT_EQ(r["storyId"], first);
}

TEST_F(FrameMethods, TheTabsAreOfferedComfyEndpointsAndTheStandardWorkflowFirst) {
  result("settings.addApiConfig", {{"config", {{"name", "钩子"}, {"provider", "n8n"}, {"baseUrl", "http://127.0.0.1:9"}}}});
  const std::string comfy =
      result("settings.addApiConfig", {{"config", {{"name", "本地"}, {"provider", "comfyui"}, {"baseUrl", "http://127.0.0.1:8188"}}}})["configId"];
  const json options = result("frames.options");
  // Only the comfyui config appears as an endpoint, as id and name; the n8n config added first is
  // left out.
  EXPECT_EQ(options["endpoints"], json::array({{{"id", comfy}, {"name", "本地"}}}));
  EXPECT_EQ(options["workflows"][0]["id"], "standard-qwen-2509");
  EXPECT_EQ(options["workflows"][0]["name"], "标准工作流");
  EXPECT_EQ(options["defaultWorkflowId"], "standard-qwen-2509");
  EXPECT_EQ(options["takenOver"], json({{"start", nullptr}, {"end", nullptr}}));
}

}  // namespace
}  // namespace tavrin

// images.run on the whole program: the job keeps to the project that was open when it started,
// whatever the user opens meanwhile.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/base/local_media_url.h"
#include "shell/app_test_support.h"
#include "tools/sim/generic_services.h"

namespace tavrin {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Runs images.run against a served app with simulated services. One test starts the call
// asynchronously and switches story once the webhook has a request. It then checks that the saved
// image, its resource record and the sent prompt belong to the first story. The other test checks
// that malformed requests are refused.
class ImageMethods : public ::testing::Test, public test::ServingApp {
 protected:
  void SetUp() override { services.start(); }
  void TearDown() override { services.stop(); }

  json result(const std::string& method, const json& params = json::object()) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << " " << params.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }

  sim::ServiceSim services;
};

TEST_F(ImageMethods, AJobSavesIntoTheProjectItStartedInAfterASwitch) {
  const std::string first = result("story.createStory", {{"title", "雨夜"}, {"stylePrompt", "水彩"}})["storyId"];
  const std::string second = result("story.createStory", {{"title", "晴天"}})["storyId"];
  result("story.setCurrentStory", {{"storyId", first}});
  const std::string configId = result("settings.addApiConfig", {{"config",
                                                                 {{"name", "钩子"},
                                                                  {"provider", "n8n"},
                                                                  {"baseUrl", services.webhookUrl() + "/url/slow-800"}}}})["configId"];

  // callLater returns a pending answer so the test can switch stories while the call is still
  // running; get() then blocks until the answer arrives.
  auto pending = test::callLater(app().rpc(), "images.run", {{"request", {{"text", "a cat"}, {"configId", configId}}}});
  for (int i = 0; i < 500 && services.webhook().requests().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  result("story.setCurrentStory", {{"storyId", second}});
  const json answer = pending.get();
  ASSERT_TRUE(answer.contains("result")) << answer.dump();

  const std::string url = answer["result"]["imageUrl"];
  const fs::path file = pathFromLocalMediaUrl(url);
  EXPECT_TRUE(fs::exists(file));
  // The image lies three folder levels below the project folder named by the first story's id.
  EXPECT_EQ(file.parent_path().parent_path().parent_path().filename(), first);
  json record;
  const json resources = state("resource-storage");
  for (const auto& r : resources["resources"])
    if (r["id"] == answer["result"]["resourceId"]) record = r;
  EXPECT_EQ(record["storyId"], first);
  EXPECT_EQ(record["url"], url);
  // The sent text is the request text, a comma and a space, then the first story's style prompt.
  EXPECT_EQ(services.webhook().requests().back().fields.at("text"), "a cat, 水彩");
}

TEST_F(ImageMethods, ARequestWithoutTextIsRefused) {
  // A missing request, a request without text, and a request that is a string instead of an object
  // each get -32602.
  for (const json& params : {json::object(), json{{"request", {{"seed", 1}}}}, json{{"request", "a cat"}}}) {
    const json answer = call("images.run", params);
    ASSERT_TRUE(answer.contains("error")) << params.dump();
    EXPECT_EQ(answer["error"]["code"], -32602);
  }
}

}  // namespace
}  // namespace tavrin

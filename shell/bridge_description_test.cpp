// The whole program's bridge against its description: every method the program registers is
// described and every described method is registered, and every store's state fits what the
// description says the interface mirrors.
#include <gtest/gtest.h>

#include <set>

#include "server/api_description.h"
#include "shell/app_test_support.h"

namespace tavrin {
namespace {

using json = nlohmann::json;

// Methods and stores that exist only in test builds, for browser and window tests.
[[maybe_unused]] bool onlyInTestBuilds(const std::string& name) { return name.rfind("test.", 0) == 0 || name == "test-storage"; }

class BridgeDescription : public ::testing::Test, public test::ServingApp {};

TEST_F(BridgeDescription, EveryRegisteredMethodIsDescribedAndEveryDescribedMethodRegistered) {
  app().bridge().start();  // the bridge registers its own methods as it starts
  const ApiDescription& description = ApiDescription::builtIn();
  std::set<std::string> registered;
  for (const auto& name : app().rpc().methods()) {
    registered.insert(name);
    EXPECT_TRUE(description.method(name)) << name << " is registered but not described in server/api/";
  }
  for (const auto& [name, entry] : description.document()["methods"].items()) {
#ifndef TAVRIN_TEST_HOOKS
    if (onlyInTestBuilds(name)) continue;
#endif
    EXPECT_TRUE(registered.count(name)) << name << " is described but no method of that name is registered";
  }
}

TEST_F(BridgeDescription, EveryStoreStateFitsItsDescription) {
  // Every kind of record is made through the bridge, as the interface makes it, so the states
  // checked hold one of each. Each answer is checked against its method's description too.
  auto result = [&](const std::string& method, const json& params) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << ": " << answer.dump();
    return answer.value("result", json());
  };
  const std::string storyId = result("story.createStory", {{"title", "雨夜"}})["storyId"];
  const std::string chapterId = result("story.createChapter", {{"storyId", storyId}, {"title", "第一章"}})["chapterId"];
  result("story.createChapter", {{"storyId", storyId}, {"title", "第一节"}, {"parentId", chapterId}});
  result("settings.addApiConfig", {{"config", {{"name", "本地"}, {"provider", "comfyui"}, {"baseUrl", "http://127.0.0.1:9"}}}});
  const std::string folderId = result("assets.createFolder", {{"name", "人物"}, {"storyId", storyId}})["folderId"];
  result("assets.addCharacter", {{"record", {{"name", "林舟"}, {"storyId", storyId}, {"folderId", folderId}}}});
  result("assets.addScene", {{"record", {{"name", "雨夜小屋"}, {"storyId", storyId}, {"timeOfDay", "night"}}}});
  result("assets.addTask", {{"task", {{"status", "processing"}, {"type", "video"}, {"startTime", 1700000000000}}}});
  result("resources.addResource", {{"record", {{"storyId", storyId}, {"name", "a.png"}, {"type", "image"},
                                             {"url", "http://asset.localhost/a.png"}}}});
  const std::string shotId = result("storyboard.addShot", {{"chapterId", chapterId}, {"shot", {{"sequence", 1}, {"description", "开门"}}}})["shotId"];
  result("storyboard.selectShot", {{"shotId", shotId}});
  result("storyboard.setSuggestions", {{"chapterId", chapterId},
                                     {"suggestions", {{{"type", "character"}, {"name", "苏晴"}, {"image_prompt", "短发"}}}}});
  const std::string trackId = result("timeline.addTrack", {{"type", "text"}})["trackId"];
  result("timeline.addClip", {{"trackId", trackId},
                            {"clip", {{"name", "你好"}, {"startTime", 0}, {"duration", 2}, {"type", "text"}, {"src", ""}}}});
  result("plugins.addCustomWorkflow", {{"workflow", {{"id", "custom_00000001"}, {"name", "生图"}, {"mode", "txt2img"},
                                                   {"workflow", {{"3", {{"class_type", "KSampler"}, {"inputs", json::object()}}}}}}}});
  result("apiWorkflow.createFolder", {{"name", "接口"}});
  result("apiMapping.saveMapping", {{"functionId", "storyboard_text"}, {"mapping", {{"apiId", ""}, {"enabled", false}}}});

  const ApiDescription& description = ApiDescription::builtIn();
  std::set<std::string> registered;
  for (const auto& name : app().stores().names()) {
    registered.insert(name);
    const json state = this->state(name);
    const auto problem = description.stateProblem(name, state);
    EXPECT_FALSE(problem) << *problem << "\n" << state.dump(2);
  }
  for (const auto& [name, schema] : description.document()["stores"].items()) {
#ifndef TAVRIN_TEST_HOOKS
    if (onlyInTestBuilds(name)) continue;
#endif
    EXPECT_TRUE(registered.count(name)) << name << " is described but no store of that name is registered";
  }
}

}  // namespace
}  // namespace tavrin

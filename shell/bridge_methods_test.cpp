// The project, settings, plugin, window and application methods as the interface calls them on
// the whole program: what each accepts and what it changes, and the params each refuses with
// -32602 naming the member, before anything changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shell/app_test_support.h"

namespace tavrin {
namespace {

using json = nlohmann::json;

// Each test drives the serving program through call and checks what the stores mirror through
// state.
class BridgeMethods : public ::testing::Test, public test::ServingApp {
 protected:
  // Expects a "result" member and returns it, or a null json after a failed expectation, so one
  // bad call does not stop the test.
  json result(const std::string& method, const json& params = json::object()) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << " " << params.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }

  // Every store the refusals could touch, to see that none did.
  json states() {
    // A snapshot of the three stores, compared before and after the refusals to show that none of
    // them changed anything.
    json all = json::object();
    for (const char* store : {"story-storage", "settings-storage", "plugin-storage"}) all[store] = state(store);
    return all;
  }
};

// The project with `storyId` in the project store's state (the sample project is there too).
json storyOf(const json& state, const std::string& storyId) {
  // Scans the stories by id and returns null json when none matches, so a deleted story compares
  // equal to nullptr.
  for (const auto& story : state["stories"])
    if (story["id"] == storyId) return story;
  return nullptr;
}

struct Refusal {
  std::string method;
  json params;
  // The expected text after the "Invalid params: " prefix, which the check adds back.
  std::string message;  // after "Invalid params: "
};

TEST_F(BridgeMethods, ProjectActionsChangeTheProjectStore) {
  const std::string storyId = result("story.createStory", {{"title", "雨夜"},
                                                           {"description", "短剧"},
                                                           {"aspectRatio", "16:9"},
                                                           {"type", "anime"},
                                                           {"stylePrompt", "水彩"}})["storyId"];
  const std::string chapterId = result("story.createChapter", {{"storyId", storyId}, {"title", "第一章"}})["chapterId"];
  // A chapter with a parentId is nested in the children of that parent, which is where the content
  // check below finds it.
  const std::string partId =
      result("story.createChapter", {{"storyId", storyId}, {"title", "第一节"}, {"parentId", chapterId}})["chapterId"];
  // The changes are merged into the story, so fields set at creation, such as aspectRatio, survive
  // the update.
  result("story.updateStory", {{"storyId", storyId}, {"changes", {{"title", "雨夜 2"}, {"mood", "冷"}}}});
  result("story.updateChapter", {{"storyId", storyId}, {"chapterId", partId}, {"changes", {{"content", "门开了。"}}}});
  result("story.setCurrentChapter", {{"chapterId", partId}});

  json s = state("story-storage");
  const json story = storyOf(s, storyId);
  EXPECT_EQ(story["title"], "雨夜 2");
  EXPECT_EQ(story["mood"], "冷");  // a member the program does not know is kept
  EXPECT_EQ(story["aspectRatio"], "16:9");
  EXPECT_EQ(story["type"], "anime");
  EXPECT_EQ(story["stylePrompt"], "水彩");
  EXPECT_EQ(story["chapters"][0]["children"][0]["content"], "门开了。");
  EXPECT_EQ(s["currentStoryId"], storyId);  // a new project opens
  EXPECT_EQ(s["currentChapterId"], partId);

  // A text with a chapter heading adds at least one chapter beside the existing one.
  result("story.importNovel", {{"storyId", storyId}, {"title", "原著"}, {"text", "第一章 雨\n雨下了一夜。"}});
  EXPECT_GT(storyOf(state("story-storage"), storyId)["chapters"].size(), 1u);

  // Returning home clears the current project and reports the switch; openProject reopens the same
  // project.
  EXPECT_EQ(result("story.returnHome"), json({{"switched", true}}));
  EXPECT_EQ(state("story-storage")["currentStoryId"], nullptr);
  EXPECT_EQ(result("story.openProject", {{"storyId", storyId}}), json({{"switched", true}}));
  EXPECT_EQ(state("story-storage")["currentStoryId"], storyId);
  // Setting the current story to null clears it as well, without going home.
  result("story.setCurrentStory", {{"storyId", nullptr}});
  EXPECT_EQ(state("story-storage")["currentStoryId"], nullptr);

  // Deleting the parent chapter removes it from the top-level list along with the nested one.
  result("story.deleteChapter", {{"storyId", storyId}, {"chapterId", chapterId}});
  const json left = storyOf(state("story-storage"), storyId);
  for (const auto& c : left["chapters"]) EXPECT_NE(c["id"], chapterId);
  result("story.deleteStory", {{"storyId", storyId}});
  EXPECT_EQ(storyOf(state("story-storage"), storyId), nullptr);
  EXPECT_FALSE(result("presets.list").empty());
}

TEST_F(BridgeMethods, SettingsActionsChangeTheSettingsStore) {
  const std::string configId = result("settings.addApiConfig", {{"config", {{"name", "本地"},
                                                                            {"provider", "comfyui"},
                                                                            {"baseUrl", "http://127.0.0.1:8188"},
                                                                            {"timeout", 60000}}}})["configId"];
  result("settings.updateApiConfig", {{"configId", configId}, {"changes", {{"name", "本机"}}}});

  // Each setter with the value it stores and the field it lands in.
  const struct {
    std::string method;
    json params;
    std::string field;
    json stored;
  } setters[] = {
      {"settings.setDefaultComfyUiImageConfigId", {{"configId", configId}}, "defaultComfyUiImageConfigId", configId},
      {"settings.setImageConfigId", {{"configId", configId}}, "imageConfigId", configId},
      {"settings.setVideoConfigId", {{"configId", nullptr}}, "videoConfigId", nullptr},
      {"settings.setAutoSaveInterval", {{"autoSaveInterval", 60}}, "autoSaveInterval", 60},
      {"settings.setLastAutoSaveTime", {{"lastAutoSaveTime", "2026-12-17 09:00"}}, "lastAutoSaveTime", "2026-12-17 09:00"},
      {"settings.setActiveTab", {{"activeTab", "storyboard"}}, "activeTab", "storyboard"},
      {"settings.setJianyingDraftsPath", {{"jianyingDraftsPath", "/tmp/drafts"}}, "jianyingDraftsPath", "/tmp/drafts"},
      {"settings.setJianyingDraftsPath", {{"jianyingDraftsPath", nullptr}}, "jianyingDraftsPath", nullptr},
      {"settings.setDeveloperMode", {{"developerMode", true}}, "developerMode", true},
  };
  for (const auto& s : setters) {
    // The trace names the row that failed, since several rows share a method.
    SCOPED_TRACE(s.method + " " + s.params.dump());
    result(s.method, s.params);
    EXPECT_EQ(state("settings-storage")[s.field], s.stored);
  }
  // The interval's field text is the store's to read.
  EXPECT_EQ(result("settings.setAutoSaveInterval", {{"autoSaveInterval", "120"}}), json({{"autoSaveInterval", 120}}));

  // Layout changes are merged into the nested layout object.
  result("settings.setLayout", {{"changes", {{"detailCollapsed", true}}}});
  EXPECT_EQ(state("settings-storage")["layout"]["detailCollapsed"], true);

  json s = state("settings-storage");
  ASSERT_EQ(s["apiConfigs"].size(), 1u);
  EXPECT_EQ(s["apiConfigs"][0]["name"], "本机");
  // The timeout set at creation outlives the name-only update, which shows updateApiConfig merges
  // rather than replaces.
  EXPECT_EQ(s["apiConfigs"][0]["timeout"], 60000);
  result("settings.deleteApiConfig", {{"configId", configId}});
  s = state("settings-storage");
  EXPECT_EQ(s["apiConfigs"], json::array());
  EXPECT_EQ(s["imageConfigId"], nullptr);  // a choice of the deleted endpoint goes with it
}

TEST_F(BridgeMethods, PluginActionsChangeThePluginStore) {
  // The graph may arrive as JSON text (an imported file); the store keeps it parsed.
  result("plugins.addCustomWorkflow",
         {{"workflow", {{"id", "custom_1"}, {"name", "生图"}, {"mode", "txt2img"}, {"fps", 16},
                        {"workflow", R"({"3": {"class_type": "KSampler", "inputs": {}}})"}}}});
  // The graph was sent as JSON text but is stored parsed, so its members can be read directly, and
  // the extra fps is kept too.
  const json stored = result("plugins.getWorkflow", {{"workflowId", "custom_1"}});
  EXPECT_EQ(stored["workflow"]["3"]["class_type"], "KSampler");
  EXPECT_EQ(stored["fps"], 16);
  EXPECT_EQ(state("plugin-storage")["customWorkflows"][0]["id"], "custom_1");

  // Unknown ids are not errors: the queries answer false or null, and the update and uninstall
  // succeed without changing the store.
  EXPECT_EQ(result("plugins.isInstalled", {{"pluginId", "nobody"}}), false);
  EXPECT_EQ(result("plugins.getWorkflow", {{"workflowId", "nobody"}}), nullptr);
  result("plugins.updateDynamicWorkflow", {{"pluginId", "nobody"}, {"changes", {{"name", "x"}}}});  // nothing to change
  result("plugins.uninstallPlugin", {{"pluginId", "nobody"}});
  EXPECT_EQ(state("plugin-storage")["dynamicWorkflows"], json::array());

  result("plugins.removeCustomWorkflow", {{"workflowId", "custom_1"}});
  EXPECT_EQ(state("plugin-storage")["customWorkflows"], json::array());
}

TEST_F(BridgeMethods, WindowAndApplicationActionsWithoutAWindow) {
  // Serving without a window: the window's actions do nothing and say so by succeeding.
  for (const char* method : {"window.minimize", "window.maximize", "window.unmaximize", "window.toggleMaximize",
                             "window.startDragging"})
    EXPECT_EQ(result(method), nullptr) << method;
  // Setters on the absent window also succeed, and window.state still answers with an object.
  result("window.setTitle", {{"title", "雨夜"}});
  result("window.setFullscreen", {{"fullscreen", false}});
  EXPECT_TRUE(result("window.state").is_object());

  result("app.log", {{"line", "[UI] 打开项目"}, {"level", "warn"}});
  bool logged = false;
  // Scans the recent log for the exact line sent, since other lines may be there too.
  for (const auto& line : result("app.recentLog")) logged = logged || line["line"] == "[UI] 打开项目";
  EXPECT_TRUE(logged);
  const json info = result("app.info");
  // The data directory is the fixture's dir() joined with "data".
  EXPECT_EQ(info["dataDir"], (dir() / "data").string());
  EXPECT_EQ(result("app.checkDeveloperPassword", {{"password", "wrong"}}), json({{"ok", false}}));
  EXPECT_EQ(result("app.saveAllImmediately"), nullptr);

  // The crash text is built from the given error and stack, so the error's words appear in it.
  const json crash = result("app.writeCrashLog", {{"error", "boom"}, {"stack", "at x"}});
  EXPECT_NE(crash["text"].get<std::string>().find("boom"), std::string::npos);
  // In this fixture the "desktop" is dir()/desktop, and the method answers with the name of the
  // file it wrote there.
  const std::string onDesktop = result("app.saveCrashLogToDesktop", {{"text", crash["text"]}})["fileName"];
  EXPECT_TRUE(std::filesystem::exists(dir() / "desktop" / onDesktop));

  // Only web addresses reach the system's opener.
  const json refused = call("app.openUrl", {{"url", "javascript:alert(1)"}});
  // A well-formed url with the wrong scheme is a system error, not an invalid-params one, and its
  // message is shown to the user.
  EXPECT_EQ(refused["error"]["code"], rpc::kSystemError);
  EXPECT_EQ(refused["error"]["message"], "只能打开 http 或 https 地址");
  EXPECT_EQ(result("app.openUrl", {{"url", "https://example.com/help"}}), nullptr);
}

TEST_F(BridgeMethods, ParamsThatDoNotFitAreRefusedNamingTheMemberAndChangeNothing) {
  const std::string storyId = result("story.createStory", {{"title", "雨夜"}})["storyId"];
  const std::string configId =
      result("settings.addApiConfig", {{"config", {{"name", "本地"}, {"provider", "comfyui"}, {"baseUrl", "http://x"}}}})["configId"];
  // The rows cover a missing required member, a value outside an enumeration, an unknown member, a
  // wrong type, a nested path with an array index, a mistyped nullable member and params that are
  // not an object, across every method group tested above.
  const std::vector<Refusal> refusals = {
      {"story.createStory", json::object(), "title is required"},
      {"story.createStory", {{"title", "x"}, {"aspectRatio", "4:3"}}, "aspectRatio must be one of 9:16, 16:9, 1:1"},
      {"story.createStory", {{"title", "x"}, {"cover", "a.png"}}, "unknown member cover"},
      {"story.updateStory", {{"storyId", storyId}, {"changes", {{"title", 1}}}}, "changes.title must be a string"},
      {"story.updateStory", {{"storyId", storyId}, {"changes", {{"chapters", {{{"id", "c"}}}}}}},
       "changes.chapters[0].title is required"},
      {"story.updateStory", {{"id", storyId}, {"changes", json::object()}}, "storyId is required"},
      {"story.deleteStory", {{"storyId", 5}}, "storyId must be a string"},
      {"story.setCurrentStory", json::object(), "storyId is required"},
      {"story.openProject", {{"storyId", nullptr}}, "storyId must be a string"},
      {"story.createChapter", {{"storyId", storyId}, {"title", "x"}, {"parentId", 3}}, "parentId must be a string or null"},
      {"story.updateChapter", {{"storyId", storyId}, {"chapterId", "c"}, {"changes", {{"order", 1.5}}}},
       "changes.order must be an integer"},
      {"story.importNovel", {{"storyId", storyId}, {"title", "x"}}, "text is required"},
      {"story.setCurrentChapter", {{"chapterId", 1}}, "chapterId must be a string or null"},
      {"settings.addApiConfig", {{"config", {{"name", 1}}}}, "config.name must be a string"},
      {"settings.addApiConfig", {{"config", "comfyui"}}, "config must be an object"},
      {"settings.updateApiConfig", {{"configId", configId}, {"changes", {{"timeout", "long"}}}},
       "changes.timeout must be an integer"},
      {"settings.setScriptConfigId", json::object(), "configId is required"},
      {"settings.setVideoConfigId", {{"configId", 7}}, "configId must be a string or null"},
      {"settings.setAutoSaveInterval", {{"autoSaveInterval", true}}, "autoSaveInterval must be an integer or a string"},
      {"settings.setActiveTab", {{"activeTab", "timeline"}}, "activeTab must be one of story, storyboard, preview"},
      {"settings.setDeveloperMode", {{"developerMode", "yes"}}, "developerMode must be true or false"},
      {"settings.setLayout", {{"changes", {{"leftRailWidth", "wide"}}}}, "changes.leftRailWidth must be a number"},
      {"settings.setLayout", {{"changes", {{"rightRailWidth", 200}}}}, "unknown member changes.rightRailWidth"},
      {"plugins.addCustomWorkflow", {{"workflow", "生图"}}, "workflow must be an object"},
      {"plugins.addCustomWorkflow", {{"workflow", {{"id", "w"}, {"mappings", {{{"nodeId", 3}, {"inputKey", "seed"}, {"pinId", "seed"}}}}}}},
       "workflow.mappings[0].nodeId must be a string"},
      {"plugins.updateDynamicWorkflow", {{"pluginId", "p"}, {"changes", {{"fps", "x"}}}}, "changes.fps must be a number"},
      {"plugins.isInstalled", json::object(), "pluginId is required"},
      {"plugins.getWorkflow", {{"workflowId", "w"}, {"id", "w"}}, "unknown member id"},
      {"plugins.removeCustomWorkflow", {{"workflowId", json::array()}}, "workflowId must be a string"},
      {"window.setTitle", {{"title", 1}}, "title must be a string"},
      {"window.setFullscreen", {{"fullscreen", "1"}}, "fullscreen must be true or false"},
      {"window.setIcon", json::object(), "bytes is required"},
      {"window.minimize", {{"now", true}}, "unknown member now"},
      {"app.log", {{"line", 1}}, "line must be a string"},
      {"app.log", {{"line", "x"}, {"level", "loud"}}, "level must be one of debug, info, warn, warning, error"},
      {"app.openUrl", json::object(), "url is required"},
      {"app.checkDeveloperPassword", {{"password", 1234}}, "password must be a string"},
      {"app.writeCrashLog", {{"error", {{"message", "x"}}}}, "error must be a string"},
      {"app.saveCrashLogToDesktop", json::object(), "text is required"},
      {"app.submitCrashLog", {{"text", nullptr}}, "text must be a string"},
      {"app.restart", json::array(), "params must be an object"},
  };
  const json before = states();
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.method + " " + r.params.dump());
    const json answer = call(r.method, r.params);
    // Every refusal uses the invalid-params code and names the member at fault.
    EXPECT_EQ(answer["error"]["code"], rpc::kInvalidParams);
    EXPECT_EQ(answer["error"]["message"], "Invalid params: " + r.message);
  }
  // No store moved, so each refusal was made before anything changed.
  EXPECT_EQ(states(), before);
  // The refused saveCrashLogToDesktop call did not even create the desktop folder.
  EXPECT_FALSE(std::filesystem::exists(dir() / "desktop"));
}

}  // namespace
}  // namespace tavrin

#pragma once
// For the storyboard store's tests: a store over a real project store and project folder, a
// hand-driven loop, a small asset library, the chat simulator as the language model, and a
// mirror that follows the store's patches the way the UI does, checked after every patch.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "core/base/manual_scheduler.h"
#include "core/pipeline/storyboard_context.h"
#include "core/pipeline/storyboard_store.h"
#include "core/project/project_folders.h"
#include "core/project/story_store.h"
#include "core/llm/script_provider.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/chat_service.h"

namespace tavrin::test {

// Collects every log line written while it lives.
class LogCapture {
 public:
  LogCapture()
      : id_(log::addListener([this](const log::Line& line) {
          std::lock_guard lock(mutex_);
          lines_.push_back(line.text);
        })) {}
  ~LogCapture() { log::removeListener(id_); }
  bool has(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  log::ListenerId id_;
};

class StoryboardStoreTest : public ::testing::Test {
 protected:
  StoryboardStoreTest() {
    chat.start();
    projectId = stories.createStory({.title = "雨夜"}).id;
    chapter1 = stories.createChapter(projectId, "第一章");
    chapter2 = stories.createChapter(projectId, "第二章");
    generator = providerFor(chat.baseUrl());

    StoryboardContext context;
    useProjectStore(context, stories);
    context.characters = [this](const std::string& id) { return id == projectId ? characters : otherCharacters; };
    context.scenes = [this](const std::string& id) { return id == projectId ? scenes : json::array(); };
    context.addCharacter = [this](json record) { return addAsset(characters, "character", std::move(record)); };
    context.addScene = [this](json record) { return addAsset(scenes, "scene", std::move(record)); };
    context.scriptGenerator = [this] {
      if (!generatorError.empty()) throw Error(generatorError);
      return generator;
    };
    context.clearOtherSelections = [this] { ++otherSelectionsCleared; };
    context.showStoryboardScreen = [this] { ++storyboardShown; };
    store = std::make_unique<StoryboardStore>(loop, jobs, events, &folders, std::move(context),
                                              std::chrono::milliseconds(1));
    followPatches(*store, mirror);
    events.onNotice([this](const Notice& n) {
      std::lock_guard lock(noticeMutex);
      notices.push_back(n);
    });
  }

  ~StoryboardStoreTest() override {
    store.reset();
    jobs.join();
    chat.stop();
  }

  std::shared_ptr<const ScriptGenerator> providerFor(const std::string& baseUrl,
                                                     std::optional<int64_t> timeoutMs = std::nullopt) const {
    ApiConfig config;
    config.provider = "openai";
    config.baseUrl = baseUrl;
    config.apiKey = "sk-test";
    config.timeout = timeoutMs;
    return std::make_shared<ScriptProvider>(config);
  }

  static std::string addAsset(json& list, const std::string& kind, json record) {
    const std::string id = kind + "-" + std::to_string(list.size() + 1);
    record["id"] = id;
    list.push_back(std::move(record));
    return id;
  }

  // Loads the project's storyboard.json and lets the read be answered: it is read on the
  // writer thread and merged on the loop.
  void loadShots(const std::string& id) {
    store->loadProjectShots(id);
    folders.flushWrites();
    loop.runPending();
  }

  // Starts a generation; the outcome appears once the loop has run its end.
  std::shared_ptr<std::optional<GenerationOutcome>> start(const std::string& chapterId, const std::string& text,
                                                           bool confirmed = false) {
    auto outcome = std::make_shared<std::optional<GenerationOutcome>>();
    store->generateStoryboard(chapterId, text, [outcome](const GenerationOutcome& o) { *outcome = o; }, confirmed);
    return outcome;
  }

  bool waitFor(const std::shared_ptr<std::optional<GenerationOutcome>>& outcome) {
    return waitUntil([&] {
      loop.runPending();
      return outcome->has_value();
    }, std::chrono::seconds(20));
  }

  GenerationOutcome generate(const std::string& chapterId, const std::string& text, bool confirmed = false) {
    auto outcome = start(chapterId, text, confirmed);
    EXPECT_TRUE(waitFor(outcome));
    return outcome->value_or(GenerationOutcome{"timed out", ""});
  }

  std::vector<Notice> takeNotices() {
    std::lock_guard lock(noticeMutex);
    return std::exchange(notices, {});
  }

  std::filesystem::path storyboardFile(const std::string& id) const {
    return folders.projectFolder(id) / "data" / StoryboardStore::kProjectFile;
  }
  std::filesystem::path storyboardFile() const { return storyboardFile(projectId); }

  void writeStoryboardFile(const std::string& text) const {
    std::filesystem::create_directories(storyboardFile().parent_path());
    writeFileAtomic(storyboardFile(), text);
  }

  // The project's storyboard.json once it holds `expected`.
  bool fileHolds(const json& expected, const std::string& id) const {
    json last;
    return waitUntil([&] {
      std::ifstream in(storyboardFile(id));
      last = json::parse(in, nullptr, false);
      return last == expected;
    });
  }
  bool fileHolds(const json& expected) const { return fileHolds(expected, projectId); }

  // Three shots "a", "b", "c" by hand; returns their ids.
  std::vector<std::string> threeShots(const std::string& chapterId) {
    std::vector<std::string> ids;
    for (const char* d : {"a", "b", "c"})
      ids.push_back(store->insertShot(chapterId, ids.size(), {{"description", d}}));
    return ids;
  }

  TempDir dir;
  ManualScheduler loop;
  ProjectFolders folders{dir.path()};
  StoryStore stories{loop.clock(), &folders};
  EventBus events;
  std::mutex noticeMutex;
  std::vector<Notice> notices;
  json characters = json::array();  // the project's; every other project has `otherCharacters`
  json scenes = json::array();
  json otherCharacters = json::array();
  sim::ChatSim chat;
  std::shared_ptr<const ScriptGenerator> generator;
  std::string generatorError;  // when set, asking for the generator fails with it
  int otherSelectionsCleared = 0;  // times the clip and asset selections were cleared
  int storyboardShown = 0;         // times the main window was sent to the storyboard screen
  std::string projectId, chapter1, chapter2;
  JobPool jobs{2};
  std::unique_ptr<StoryboardStore> store;
  json mirror;
};

// The descriptions of a list of shots, in order.
inline std::vector<std::string> descriptions(const json& shots) {
  std::vector<std::string> out;
  for (const auto& s : shots) out.push_back(s.value("description", ""));
  return out;
}

}  // namespace tavrin::test

// audio.* on the whole program: a line voiced through the bridge lands on the shot and the
// open project's audio track, the console opens with the stored weights and the speaker named
// in the dialogue, and the chapter batch is mirrored by the store "audio-batch".
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base/atomic_file.h"
#include "core/base/local_media_url.h"
#include "shell/app_test_support.h"
#include "tools/sim/comfyui_outputs.h"
#include "tools/sim/comfyui_service.h"

namespace tavrin {
namespace {

using json = nlohmann::json;

// The fixture runs the whole program through test::ServingApp, which supplies call, state and dir,
// beside a simulated ComfyUI server that each test starts in SetUp and stops in TearDown; the test
// points an API config at that server's baseUrl.
class AudioMethods : public ::testing::Test, public test::ServingApp {
 protected:
  void SetUp() override {
    sim::ComfyUiSimOptions o;
    // One millisecond of work per node keeps the simulated jobs short, so the polling loops below
    // finish quickly.
    o.workPerNode = std::chrono::milliseconds(1);
    comfy = std::make_unique<sim::ComfyUiSim>(o);
    comfy->start();
  }
  void TearDown() override { comfy->stop(); }

  // Calls the method and expects a "result" member; on failure the message carries the method, its
  // params and the whole answer, and a null json is returned so the test keeps going.
  json result(const std::string& method, const json& params = json::object()) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << " " << params.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }
  std::string errorOf(const std::string& method, const json& params) {
    // Gives the error's message, or an empty string when the call succeeded.
    return call(method, params).value("error", json::object()).value("message", "");
  }
  // Polls the "asset-storage" store every 10 ms, up to 1000 times, for the task with this id once
  // its status has left "processing"; it returns null json if that never happens, so the caller's
  // status check then fails.
  json taskOf(const std::string& id) {
    for (int i = 0; i < 1000; ++i) {
      const json assets = state("asset-storage");
      for (const auto& t : assets["tasks"])
        if (t["id"] == id && t["status"] != "processing") return t;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return json();
  }

  std::unique_ptr<sim::ComfyUiSim> comfy;
};

TEST_F(AudioMethods, LineThroughTheBridgeAndTheChapterBatch) {
  const std::string story = result("story.createStory", {{"title", "雨夜"}})["storyId"];
  const std::string chapter = result("story.createChapter", {{"storyId", story}, {"title", "第一章"}})["chapterId"];
  result("story.setCurrentStory", {{"storyId", story}});
  // A real WAV file gives the character a voice, which options reports below as hasVoice.
  const auto voice = dir() / "data" / "voice.wav";
  writeFileAtomic(voice, sim::makeWav(0.5));
  const std::string zs = result("assets.addCharacter", {{"record", {{"name", "张三"}, {"audioUrl", localMediaUrl(voice)}}}})["characterId"];
  const std::string shot = result("storyboard.addShot", {{"chapterId", chapter},
                                                          {"shot", {{"sequence", 1}, {"dialogue", "张三：你好啊"}, {"characterIds", {zs}},
                                                                    {"audioEmotion", {{"values", {0, 0, 1, 0, 0, 0, 0, 0}}}}}}})["shotId"];
  const std::string config = result("settings.addApiConfig", {{"config", {{"name", "本地"}, {"provider", "comfyui"},
                                                                          {"baseUrl", comfy->baseUrl()}}}})["configId"];
  result("settings.setImageConfigId", {{"configId", config}});

  // Text that holds only the speaker's prefix leaves nothing to voice, so the line is empty and
  // not speakable.
  EXPECT_EQ(result("audio.speakable", {{"text", "张三："}}), (json{{"line", ""}, {"speakable", false}}));
  const json console = result("audio.console", {{"chapterId", chapter}, {"shotId", shot}});
  // The preset comes from the shot's stored emotion weights, and the speaker is the character
  // named before the colon in the shot's dialogue.
  EXPECT_EQ(console["preset"], "悲伤");
  EXPECT_EQ(console["speakerId"], zs);
  EXPECT_EQ(console["speakable"], true);
  const json options = result("audio.options");
  // The default voice server is the endpoint chosen as the image config just above.
  EXPECT_EQ(options["defaultServerId"], config);
  EXPECT_EQ(options["presets"].size(), 9u);
  ASSERT_EQ(options["tracks"].size(), 1u);
  EXPECT_EQ(options["characters"][0]["hasVoice"], true);

  const std::string task = result("audio.generateLine", {{"chapterId", chapter},
                                                          {"shotId", shot},
                                                          {"text", "张三：你好啊"},
                                                          {"characterId", zs},
                                                          {"emotion", {{"values", {0, 0, 1, 0, 0, 0, 0, 0}}}}})["taskId"];
  // Waits for the generation task to leave "processing" before reading the stores it changed.
  ASSERT_EQ(taskOf(task)["status"], "completed") << taskOf(task).dump();
  const json voiced = state("storyboard-storage")["shots"][chapter][0];
  // Once voiced, the shot keeps only the spoken text, with the "张三：" prefix stripped.
  EXPECT_EQ(voiced["dialogue"], "你好啊");
  EXPECT_EQ(voiced["audioStatus"], "completed");
  const json tracks = state("timeline-storage")["tracks"];
  // The second timeline track gets a clip whose src is the shot's new audioUrl.
  EXPECT_EQ(tracks[1]["clips"][0]["src"], voiced["audioUrl"]);

  // The chapter has one shot, so the batch totals 1; the loop waits up to about ten seconds while
  // the store reports the batch active.
  EXPECT_EQ(result("audio.generateChapter", {{"chapterId", chapter}})["total"], 1);
  for (int i = 0; i < 1000 && state("audio-batch")["active"] == true; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const json batch = state("audio-batch");
  EXPECT_EQ(batch["completed"], 1);
  EXPECT_EQ(batch["visible"], true);
  EXPECT_EQ(state("timeline-storage")["tracks"][1]["clips"].size(), 1u);  // replaced, not added
  // With no batch running, cancelling reports false.
  EXPECT_EQ(result("audio.cancelChapter")["cancelled"], false);
  // Whitespace after the speaker counts as empty dialogue, so generateLine is refused with this
  // message.
  EXPECT_EQ(errorOf("audio.generateLine", {{"chapterId", chapter}, {"shotId", shot}, {"text", "张三：  "},
                                           {"emotion", {{"values", {0, 0, 0, 0, 0, 0, 0, 0}}}}}),
            "对白内容为空");
}

}  // namespace
}  // namespace tavrin

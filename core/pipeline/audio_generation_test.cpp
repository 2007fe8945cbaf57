// Speaking one line against the ComfyUI simulator over real sockets: a prompt the server lost
// (restarted while our line waited or ran) ends the line at once instead of running out its
// time limit.
#include <gtest/gtest.h>

#include <future>

#include "core/base/error.h"
#include "core/base/local_media_url.h"
#include "core/comfyui/comfyui_client.h"
#include "core/pipeline/audio_generation.h"
#include "core/pipeline/image_job_fixture.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

class AudioGenerationTest : public ::testing::Test, public test::ImageJobFixture {
 protected:
  AudioGenerationTest() {
    folders.ensureProjectFolders(kProject);
    const auto voice = folders.mediaFolder(kProject, MediaKind::audio) / "voice.wav";
    writeFileAtomic(voice, sim::makeWav(0.5));
    request.text = "你好啊";
    request.characterAudioUrl = localMediaUrl(voice);
    request.taskId = "t1";
    lineSetup.endpoint = comfyEndpoint();
    lineSetup.projectId = kProject;
  }
  ~AudioGenerationTest() override { pool.join(); }

  // Runs the line on a job thread; its message once it has ended ("" on success).
  std::future<std::string> speak() {
    return std::async(std::launch::async, [this] {
      try {
        // A limit far beyond the test's own waits: the line must end for another reason.
        const AudioServices audio{media, nullptr, memory, 10ms, 10min};
        generateDialogueAudio(request, lineSetup, audio, cancel.token());
        return std::string();
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
    });
  }
  ComfyUiQueue queue() const { return ComfyUiClient(comfy.baseUrl()).queue(); }
  template <class F>
  void waitFor(F done, const char* what) {
    for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(done()) << what;
  }

  AudioRequest request;
  AudioSetup lineSetup;
  AudioServerMemory memory;
  CancelSource cancel;
};

TEST_F(AudioGenerationTest, PromptLostByARestartedServerEndsTheLine) {
  struct Case {
    const char* name;
    json options;  // how our prompt is held on the server when it restarts
    bool waits;
  };
  const Case cases[] = {
      {"waiting in the queue", {{"holdQueue", true}}, true},
      {"running", {{"holdQueue", false}, {"workMs", 60000}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    comfy.setOptions(c.options);
    std::future<std::string> line = speak();
    waitFor([&] { return (c.waits ? queue().pending : queue().running).size() == 1; }, "our prompt on the server");
    comfy.restart();
    ASSERT_EQ(line.wait_for(30s), std::future_status::ready) << "the line still waits for a prompt nobody has";
    EXPECT_EQ(line.get(), "Task history not found");
  }

  // A line that only waits in the queue for a long time is not lost.
  comfy.setOptions({{"holdQueue", true}, {"workMs", 1}});
  std::future<std::string> line = speak();
  waitFor([&] { return queue().pending.size() == 1; }, "queued");
  EXPECT_EQ(line.wait_for(300ms), std::future_status::timeout);  // many looks, all of them finding it queued
  comfy.setOptions({{"holdQueue", false}});
  EXPECT_EQ(line.get(), "");
}

}  // namespace
}  // namespace tavrin

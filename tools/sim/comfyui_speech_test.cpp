// The simulator's text-to-speech nodes as a client meets them: the inputs they declare (the
// sixth emotion weight `Low`, or `Love` on the older node), the reference file checked when the
// prompt arrives, speech whose length follows its line, and a queue held behind other work.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/base/atomic_file.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_client.h"
#include "core/media/media_probe.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_outputs.h"
#include "tools/sim/comfyui_service.h"

namespace tavrin {
namespace {

using nlohmann::json;

// Options with one millisecond of work per node, so each prompt here ends soon and the polling
// helper rarely has to sleep.
sim::ComfyUiSimOptions fast() {
  sim::ComfyUiSimOptions o;
  o.workPerNode = std::chrono::milliseconds(1);
  return o;
}

// Polls the history up to 500 times, 10 ms apart (about five seconds plus request time). It
// returns the entry under the prompt's id once one is written. On timeout it records a test
// failure and returns an empty JSON value.
json finished(const ComfyUiClient& client, const std::string& promptId) {
  for (int i = 0; i < 500; ++i) {
    const json answer = client.history(promptId);
    if (answer.contains(promptId)) return answer[promptId];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << "prompt " << promptId << " did not end";
  return json();
}

TEST(ComfyUiSpeech, EmotionNodeDeclaresLowOrTheOlderLove) {
  sim::ComfyUiSim comfy(fast());
  comfy.start();
  const ComfyUiClient client(comfy.baseUrl());
  // Asks the server afresh on every call, so the checks after setOptions see the catalogue as it
  // now is, not a copy taken before.
  auto declared = [&] {
    const json info = client.objectInfo("easy indexTTSEmotionVector").value_or(json());
    return info["input"]["optional"];
  };
  EXPECT_TRUE(declared().contains("Low"));
  EXPECT_FALSE(declared().contains("Love"));
  // Element 1 of an input's declaration holds its limits; the sixth-weight node is expected to cap
  // Sad at 1.4.
  EXPECT_EQ(declared()["Sad"][1]["max"], 1.4);
  // Switching emotionLove swaps the declared input from Low to Love on the running server, with no
  // restart.
  comfy.setOptions({{"emotionLove", true}});
  EXPECT_TRUE(declared().contains("Love"));
  EXPECT_FALSE(declared().contains("Low"));
  comfy.stop();
}

TEST(ComfyUiSpeech, ReferenceMustBeInTheInputFolderAndSpeechFollowsTheLine) {
  sim::ComfyUiSim comfy(fast());
  comfy.start();
  const ComfyUiClient client(comfy.baseUrl());
  // An empty or unknown reference is refused at /prompt, as every real server does.
  for (const std::string reference : {"", "nobody.wav"}) {
    SCOPED_TRACE(reference);
    try {
      client.submitPrompt("c", buildSpeechGraph({.referenceAudioFilename = reference, .text = "你好"}));
      // Reached only if submitPrompt returned instead of throwing the refusal.
      ADD_FAILURE() << "accepted";
    } catch (const ComfyUiRefusal& e) {
      EXPECT_EQ(e.status(), 400);
      // An empty name must fail with a validation message. An unknown one must fail with the
      // missing-input-file message naming nobody.wav.
      EXPECT_NE(std::string(e.what()).find(reference.empty() ? "validation" : "服务器缺少输入文件: nobody.wav"),
                std::string::npos)
          << e.what();
    }
  }
  // The name the server stored the upload under is what a graph must reference for /prompt to
  // accept it.
  const std::string name = client.uploadFile(sim::makeWav(0.5), "voice.wav", "audio/wav");
  test::TempDir dir;
  // Expected lengths grow with the line: the two-character greeting gives 0.5 s, the longer
  // sentence 2.6 s, each within 0.05 s.
  for (const auto& [text, seconds] : std::vector<std::pair<std::string, double>>{{"你好", 0.5}, {"今天的风很大，我们回家吧。", 2.6}}) {
    SCOPED_TRACE(text);
    const std::string id =
        client.submitPrompt("c", buildSpeechGraph({.referenceAudioFilename = name, .text = text})).promptId;
    const json entry = finished(client, id);
    ASSERT_EQ(entry["status"]["completed"], true);
    const json audio = entry["outputs"][kSpeechOutputNode]["audio"][0];
    const ComfyUiDownload wav = client.view(ComfyUiFile::from(audio));
    // probeMedia reads a path, so the download is written to disk first; each pass overwrites the
    // same file.
    writeFileAtomic(dir.path() / "speech.wav", wav.bytes);
    const MediaProbe probe = probeMedia(dir.path() / "speech.wav");
    EXPECT_TRUE(probe.hasAudio);
    EXPECT_NEAR(probe.durationSeconds, seconds, 0.05);
  }
  comfy.stop();
}

TEST(ComfyUiSpeech, HeldQueueKeepsPromptsPendingUntilReleased) {
  sim::ComfyUiSim comfy(fast());
  comfy.start();
  // Held before the prompt is sent, so the worker never takes it off the queue.
  comfy.setOptions({{"holdQueue", true}});
  const ComfyUiClient client(comfy.baseUrl());
  const std::string name = client.uploadFile(sim::makeWav(0.5), "voice.wav", "audio/wav");
  const std::string id =
      client.submitPrompt("c", buildSpeechGraph({.referenceAudioFilename = name, .text = "等一下"})).promptId;
  // With one millisecond per node, an unheld prompt would usually have left the pending list
  // within these 50 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(client.queue().pending, std::vector<std::string>{id});
  // Releasing the hold lets the worker run the waiting prompt to completion.
  comfy.setOptions({{"holdQueue", false}});
  EXPECT_EQ(finished(client, id)["status"]["completed"], true);
  comfy.stop();
}

}  // namespace
}  // namespace tavrin

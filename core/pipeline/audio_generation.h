#pragma once
// Speaking one line on a ComfyUI server: the reference voice is uploaded (once per server and
// address in a run), the built-in text-to-speech graph or an audio workflow is filled with the
// line and the eight emotion weights, the prompt is queued and followed through /history, and
// the file it made is downloaded, checked to be playable sound, measured and saved into the
// job's project. Blocks; runs on a job thread.
#include <nlohmann/json.hpp>

#include <array>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/comfyui/mapped_workflow.h"
#include "core/pipeline/audio_line.h"
#include "core/project/api_config.h"

namespace tavrin {

using json = nlohmann::json;

class ComfyUiClient;
class FileScope;
class MediaRegistry;

inline constexpr const char* kEmotionNodeClass = "easy indexTTSEmotionVector";

struct AudioRequest {
  std::string text;                  // the line to speak (already reduced)
  std::string characterAudioUrl;     // the speaker's reference recording; empty: none
  std::optional<EmotionValues> values;  // none: the default vector
  std::optional<std::string> preset;
  std::optional<int64_t> seed;       // none: random below 10^9
  std::string taskId;                // for the log
};

struct AudioResult {
  std::string audioUrl;  // local media URL of the saved file
  double duration = 0;   // seconds; 0 when it cannot be measured
};

// What a job reads from the stores when it starts and keeps to for its whole run.
struct AudioSetup {
  std::optional<ApiConfig> endpoint;     // none: "请在设置中配置 ComfyUI API"
  std::string projectId;                 // the file is saved into this project
  std::optional<MappedWorkflow> workflow;  // none: the built-in graph
};

// The names the emotion node of a server gives its eight weights, in pin order.
using EmotionInputNames = std::array<std::string, 8>;
// Happy, Angry, Sad, Fear, Hate, Low, Surprise, Neutral.
EmotionInputNames defaultEmotionInputNames();
// Read from the node's /object_info entry: each weight under the input the node declares for
// it (any letter case); E6 under `Low`, or `Love` on servers whose node still calls it so.
EmotionInputNames emotionInputNames(const json& nodeInfo);

// What this run learned about each server; shared by every voice job, safe from any thread.
class AudioServerMemory {
 public:
  std::optional<std::string> uploadedReference(const std::string& server, const std::string& address) const;
  void rememberReference(const std::string& server, const std::string& address, const std::string& name);
  std::optional<EmotionInputNames> emotionInputs(const std::string& server) const;
  void rememberEmotionInputs(const std::string& server, const EmotionInputNames& names);
  void forget();

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> references_;
  std::map<std::string, EmotionInputNames> emotionInputs_;
};

struct AudioServices {
  const MediaRegistry& media;
  const FileScope* scope = nullptr;  // a local reference recording must lie inside it
  AudioServerMemory& memory;
  std::chrono::milliseconds pollEvery{1000};
  // How long a prompt may run (time spent waiting in the server's queue does not count) when
  // the endpoint has no timeout of its own.
  std::chrono::milliseconds defaultTimeout{60000};
};

// The built-in graph for one line: weights clamped to 0..1.4 under the server's input names.
json builtInSpeechGraph(const std::string& text, const std::string& referenceName, const EmotionValues& values,
                        const EmotionInputNames& names, std::optional<int64_t> seed);
// A copy of the workflow's graph with the request written through its pins.
json filledAudioWorkflow(const MappedWorkflow& workflow, const AudioRequest& request, const std::string& referenceName,
                         int64_t seed);
// Whether the graph needs a reference recording (the built-in graph, or a ref_audio pin).
bool needsReference(const std::optional<MappedWorkflow>& workflow);

inline constexpr const char* kNeedsReferenceMessage =
    "当前工作流需要参考音频，请先为角色上传参考音频（声音克隆源）。";

// Throws Error with the message to show, or CancelledError("Cancelled"). On a cancel or a
// time-out our own prompt is taken off the server (interrupted if it runs, removed if it waits).
// A prompt the server no longer has (neither queued nor in its history for three looks in a
// row, as after a restart) fails with "Task history not found".
AudioResult generateDialogueAudio(const AudioRequest& request, const AudioSetup& setup, const AudioServices& services,
                                  const CancelToken& cancel);

}  // namespace tavrin

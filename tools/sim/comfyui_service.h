#pragma once
// A ComfyUI server, simulated: the HTTP routes (also under /api/...) and the /ws socket on one
// port, a queue that runs one job at a time with the real message order, and outputs written
// as real files into its own data folder. Tests use it in process; the comfyui-sim program
// serves it on a port. Its behaviour can be changed while it runs (setOptions, or POST
// /__sim/set with a JSON object for browser tests).
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::sim {

enum class ComfyUiFailure {
  none,
  nodeError,     // execution_error at `failNode` (or the last node that runs)
  refusePrompt,  // POST /prompt answers 400 prompt_outputs_failed_validation
  noSocket,      // /ws upgrades are refused with 403
  dropSocket,    // the client's socket drops right after execution_start
};
// "none", "node_error", "refuse_prompt", "no_socket", "drop_socket"; nullopt for other texts.
std::optional<ComfyUiFailure> parseComfyUiFailure(const std::string& text);
const char* comfyUiFailureName(ComfyUiFailure failure);

// How one HTTP route (/upload/image, /history, /view) misbehaves.
enum class ComfyUiRouteFailure {
  none,
  error,  // 500 with a plain-text body
  stall,  // no answer at all until the simulator stops
};
// "none", "error", "stall"; nullopt for other texts.
std::optional<ComfyUiRouteFailure> parseComfyUiRouteFailure(const std::string& text);
const char* comfyUiRouteFailureName(ComfyUiRouteFailure failure);

// Every model the built-in graphs name, by folder (checkpoints aside).
std::map<std::string, std::vector<std::string>> defaultComfyModels();

struct ComfyUiSimOptions {
  std::chrono::milliseconds workPerNode{100};
  ComfyUiFailure fail = ComfyUiFailure::none;
  std::string failNode;  // node id for nodeError; empty: the last node that runs
  std::string errorMessage = "Simulated failure in node";
  std::set<std::string> missingClasses;  // known classes answered as not installed
  bool forever = false;                  // samplers run until interrupted
  // When set, every route and the socket want "Authorization: Bearer <apiKey>" (401 without),
  // like a rented GPU server behind an authenticating proxy.
  std::string apiKey;
  bool cache = true;  // like the real server, nodes unchanged since they last ran are not run again
  bool crystools = false;                // send crystools.monitor to every socket
  std::chrono::milliseconds crystoolsEvery{1000};
  // "gpus": the resource monitor's own message (data.device_type, data.gpus[{vram_total,
  // vram_used, ...}] in bytes); "devices": the older list form (data.devices[{name, type, index,
  // vram_total, vram_free}] in megabytes, a CPU entry among them). With `cpu` the gpus form
  // reports a CPU device.
  std::string crystoolsForm = "gpus";
  // The memory in use moves by up to 64 MiB from one message to the next, as on a real card.
  bool crystoolsDrift = false;
  std::vector<std::string> checkpoints = {"sd_xl_base_1.0.safetensors", "v1-5-pruned-emaonly.safetensors",
                                          "ltx-2-19b-dev-fp8.safetensors"};
  // The other model folders the loaders list, by folder name ("diffusion_models",
  // "text_encoders", "vae", "loras", "latent_upscale_models"); by default every model the
  // built-in graphs name. A graph naming another is refused with value_not_in_list.
  std::map<std::string, std::vector<std::string>> models = defaultComfyModels();
  // Audio outputs last audioSeconds, except speech, whose length follows its line
  // (speechSecondsPerChar per character, at least half a second).
  double audioSeconds = 3.0;
  double speechSecondsPerChar = 0.2;
  // The text-to-speech emotion node of older servers: the sixth weight is `Love`, not `Low`.
  bool emotionLove = false;
  // Queued prompts wait (the queue shows them pending) until this is turned off again, as
  // behind another user's long job.
  bool holdQueue = false;
  // Video outputs are made as the graph asks (comfyui_video.h); a graph that names no length
  // gets `videoFrames` frames.
  int videoFrames = 16;
  // "h264", "vp9", or empty: H.264 when this libavcodec can, else VP9 (clip_writer.h).
  std::string videoCodec;
  // Clips are padded to at least this many bytes (clip_writer.h): large downloads for benchmarks.
  size_t videoMinBytes = 0;
  ComfyUiRouteFailure failUpload = ComfyUiRouteFailure::none;
  ComfyUiRouteFailure failHistory = ComfyUiRouteFailure::none;
  ComfyUiRouteFailure failView = ComfyUiRouteFailure::none;
  // How long after a run's last message (execution_success, _error or _interrupted) its history
  // entry is written; the closing status and `executing` null follow the entry. A real server
  // writes it just after, so a read right after execution_success may find {}.
  std::chrono::milliseconds historyDelay{0};
  // Samplers send a binary preview after each step ([u32 1 = preview][u32 2 = PNG][PNG]),
  // padded to at least `previewBytes` (a full picture sent this way can be tens of MB; the
  // pictures SaveImageWebsocket sends are padded too).
  bool previews = false;
  size_t previewBytes = 0;
  // What newer servers send besides: feature_flags on connect, progress_state with progress.
  bool newMessages = false;
  // /system_stats reports a CPU-only server (device "cpu", RAM as its memory), like one
  // started with --cpu.
  bool cpu = false;
};

// Lays the members of `changes` over the options: workMs, fail, failNode, errorMessage,
// missingClasses, forever, apiKey, cache, crystools, crystoolsMs, crystoolsForm, crystoolsDrift, checkpoints, models (an object
// of folder → list, replacing the lists it names), audioSeconds, speechSecondsPerChar, emotionLove, holdQueue,
// videoFrames, videoCodec, videoMinBytes, failUpload, failHistory, failView, historyDelayMs, previews, previewBytes, newMessages,
// cpu; `reset: true` first goes back to the defaults. (`restart: true` is an action of the
// simulator, not an option: see ComfyUiSim::setOptions.) Throws std::invalid_argument on a member it
// does not know or of the wrong type.
void applyComfyUiOptions(ComfyUiSimOptions& options, const nlohmann::json& changes);
nlohmann::json comfyUiOptionsJson(const ComfyUiSimOptions& options);

class ComfyUiSim {
 public:
  // dataDir holds input/, output/ and temp/; empty: a fresh temporary folder, removed by the
  // destructor.
  explicit ComfyUiSim(ComfyUiSimOptions options = {}, uint16_t port = 0,
                      std::filesystem::path dataDir = {});
  ~ComfyUiSim();
  ComfyUiSim(const ComfyUiSim&) = delete;
  ComfyUiSim& operator=(const ComfyUiSim&) = delete;

  void start();
  void stop();
  uint16_t port() const;
  std::string baseUrl() const;  // "http://127.0.0.1:PORT"
  const std::filesystem::path& dataDir() const;

  ComfyUiSimOptions options() const;
  // Lays `changes` over the options. `restart: true` among them first restarts the server: the
  // queue, the running job (it ends without a message), the history and the node cache are
  // forgotten, every socket drops and prompt numbers start again at 0.
  void setOptions(const nlohmann::json& changes);
  void restart();
  // The progress sockets open now (resource monitors among them).
  size_t openSockets() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::sim

#pragma once
// One picture (or one clip) from a ComfyUI server: choose the graph (a built-in one, a graph handed in whole,
// or a stored workflow with its pins), upload the input pictures, queue the graph, follow its
// progress over the server's socket (with the history as a fallback), and once the prompt has
// ended download the picture of its output node (a saved picture, a preview only when nothing
// was saved). Each run has its own client id, prompt id, socket and output cache, so any number
// may run at once against one server; a run reads only its own prompt's messages, and a cancel
// stops only its own prompt. Runs are coroutines on an Asio executor (the app loop's in the
// program): waiting holds no thread, and the blocking and heavy steps (HTTP through
// ComfyUiClient, reading pictures, building the graph) go to the job pool, so the executor's
// thread never waits.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"
#include "core/comfyui/comfyui_client.h"
#include "core/comfyui/mapped_workflow.h"
#include "core/project/api_config.h"

namespace tavrin {

class JobPool;
class FileScope;

struct ComfyImageResult {
  std::string blob;
  std::optional<json> seed;  // the graph's seed, else the request's; absent when neither
  std::string mimeType;      // empty when the transport did not say
};

// A video graph its caller filled in, and where its clip goes.
struct ComfyVideoRequest {
  json graph;
  // The clip is written here as it arrives; empty: it is kept in memory (ComfyVideoResult::bytes).
  std::filesystem::path saveTo;
};

struct ComfyVideoResult {
  ComfyUiFile file;      // the clip's name on the server
  std::string bytes;     // when no file was asked for
  std::string mimeType;  // empty when the server did not say
};

// A failure the server reported (an execution_error's data, a history entry's messages, a
// text) in one line: "<exception_type>: <exception_message>", a reason, or the value's JSON
// cut to 200 characters.
std::string formatComfyUiError(const json& error);

struct ComfyRunCallbacks {
  std::function<void(int percent)> onProgress;
  std::function<void(const std::string& line)> onLog;  // one step, shown to the user
};

struct ComfyTiming {
  std::chrono::milliseconds pass{1000};         // between looks at the output cache
  std::chrono::milliseconds historyEvery{5000}; // history requests at most this often
  // After the socket saw the prompt end without a picture: the history is read once, asked
  // again while the server has not written it yet.
  ComfyUiHistoryRetry historyAfterEnd{};
  std::chrono::milliseconds queueLimit{30000};  // for the prompt id after queueing
  std::chrono::milliseconds socketConnect{10000};
  std::chrono::milliseconds directDownload{30000};
  std::chrono::milliseconds lastDownload{15000};
  // A request to the server that moves no byte for this long fails (a stalled server never
  // holds a job thread for ever).
  std::chrono::milliseconds stall{30000};
  // Video runs: history looks this often, and a prompt the server knows neither in its queue
  // nor in its history (it restarted) this many looks in a row fails.
  std::chrono::milliseconds videoPoll{2000};
  int lostLooks = 3;
};

class ComfyUIProvider {
 public:
  struct Services {
    JobPool& pool;
    boost::asio::any_io_executor executor;  // sockets, timers and the runs' own steps
    // A stored workflow by id (built-in video list, installed plugins, custom workflows).
    std::function<std::optional<MappedWorkflow>(const std::string& id)> findWorkflow;
    const FileScope* scope = nullptr;  // local pictures must lie inside it when given
    ComfyTiming timing = {};
  };

  ComfyUIProvider(ApiConfig config, Services services);

  // `request` is an object with the optional fields text, negative_prompt, seed, steps, cfg,
  // denoise, width, height, batch_size, workflowId, workflowOverride, referenceImage,
  // characterBase64, characterBase64s, sceneBase64, layoutBase64, referenceImageBase64,
  // referenceImageFilename. `done`, the progress and the log lines run on the executor.
  using Done = std::function<void(std::exception_ptr error, ComfyImageResult result)>;
  void generateImageAsync(json request, ComfyRunCallbacks callbacks, CancelToken cancel, Done done);

  // Starts a run and waits for it: for callers already on a job thread (never on the
  // executor's own thread, which the run needs).
  ComfyImageResult generateImage(const json& request, ComfyRunCallbacks callbacks = {},
                                 const CancelToken& cancel = {});

  // A clip from a graph the caller built (frames inline as base64). The run has no overall
  // time limit (clips take long); it ends when the server reports the end, an error or
  // "Task history not found" for a prompt the server lost, or on cancel, which stops our prompt
  // only. The clip is the first video output of the prompt's history (findVideoOutput).
  // Errors: "ComfyUI Execution Error: ...", the out-of-memory text, "ComfyUI Execution Error
  // (Polling): ...", "Task history not found", "Failed to fetch task history after completion",
  // "ComfyUI finished but no video output found.", "Failed to fetch video from ComfyUI: <status>",
  // CancelledError("Cancelled").
  using VideoDone = std::function<void(std::exception_ptr error, ComfyVideoResult result)>;
  void generateVideoAsync(ComfyVideoRequest request, ComfyRunCallbacks callbacks, CancelToken cancel,
                          VideoDone done);
  // Blocking, for job threads.
  ComfyVideoResult generateVideo(ComfyVideoRequest request, ComfyRunCallbacks callbacks = {},
                                 const CancelToken& cancel = {});

  // The server's address as requests use it (no trailing slash).
  const std::string& server() const { return client_.baseUrl(); }

 private:
  struct Run;
  ApiConfig config_;
  Services services_;
  ComfyUiClient client_;  // "http://127.0.0.1:8188" when the configuration has no address
};

}  // namespace tavrin

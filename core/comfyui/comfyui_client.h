#pragma once
// The one HTTP path to a ComfyUI server: every request to its routes is built here, and every
// answer is read and turned into the program's texts here. The image provider talks to its
// server through a ComfyUiClient; the native commands (native.upload_image, ...) send the same
// requests to the address their caller gives. Calls are blocking and independent, for job
// threads; each takes the job's CancelToken.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"
#include "core/base/error.h"

namespace tavrin {

// How long a request may go without a byte moving before it fails. Zero waits for ever, as
// the native commands do; the image provider's runs always have a limit.
struct ComfyUiLimits {
  std::chrono::milliseconds stall{0};
};

// A route answered with a status outside 200-299. The message is the route's own text
// ("Upload failed with status: 413 Payload Too Large", "Prompt submission failed: <why>", the
// why read out of the server's answer by describePromptRefusal).
class ComfyUiRefusal : public Error {
 public:
  ComfyUiRefusal(int status, const std::string& message) : Error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// One output file of a run, as `executed` messages and the history name it.
struct ComfyUiFile {
  std::string filename;
  std::string subfolder;
  std::string type;
  // From an entry of an output's `images` list; missing members are empty.
  static ComfyUiFile from(const nlohmann::json& entry);
};

struct ComfyUiDownload {
  std::string bytes;
  std::string mimeType;  // the answer's content type; empty when it named none
};

// What the server answered when it took a prompt.
struct ComfyUiQueued {
  std::string promptId;
  // Outputs of the graph the server refused while it runs the others, by node id, as the
  // server gave them ({} when every output was taken).
  nlohmann::json nodeErrors = nlohmann::json::object();
};

// The prompt ids of /queue.
struct ComfyUiQueue {
  std::vector<std::string> running;
  std::vector<std::string> pending;
};

// What cancelPrompt did on the server.
enum class ComfyUiStop {
  none,         // the prompt was neither running nor waiting (ended, or never arrived)
  interrupted,  // it was running
  removed,      // it was waiting and left the queue
};

// How finishedHistory asks again while the server answers {}.
struct ComfyUiHistoryRetry {
  int tries = 8;
  std::chrono::milliseconds every{250};
};

struct ComfyUiViewOptions {
  std::chrono::milliseconds timeout{0};  // for the whole transfer; 0 = none
  bool fresh = false;                    // asks every cache on the way for a fresh copy
};

class ComfyUiClient {
 public:
  // "http://127.0.0.1:8188" or "https://host/prefix/"; trailing "/" are dropped.
  explicit ComfyUiClient(std::string baseUrl, ComfyUiLimits limits = {});

  const std::string& baseUrl() const { return baseUrl_; }
  const ComfyUiLimits& limits() const { return limits_; }
  // baseUrl + path, with exactly one "/" between them.
  std::string url(const std::string& path) const;
  // The progress socket of `clientId`: ws://, or wss:// for an https server.
  std::string progressSocketUrl(const std::string& clientId) const;

  // The name the server stored the picture under, for LoadImage nodes.
  std::string uploadImage(const std::string& bytes, const std::string& filename,
                          const CancelToken& cancel = {}) const;
  // The same route for any input file (a reference voice for LoadAudio), sent as `mimeType`.
  std::string uploadFile(const std::string& bytes, const std::string& filename, const std::string& mimeType,
                         const CancelToken& cancel = {}) const;
  // Queues an API-format graph for the progress connection `clientId`. `promptId` (a UUID),
  // when given, asks the server to use that id, so the caller knows it before the answer comes
  // (a server that does not know the member chooses its own: the answer's id is the one).
  // A refusal reads "Prompt submission failed: " and what describePromptRefusal makes of it.
  ComfyUiQueued submitPrompt(const std::string& clientId, const nlohmann::json& graph,
                             const CancelToken& cancel = {}, const std::string& promptId = {}) const;
  // The history answer unchanged: an object keyed by prompt id ({} while the id is unknown,
  // and for a moment after the run succeeded).
  nlohmann::json history(const std::string& promptId, const CancelToken& cancel = {}) const;
  // The history entry ({prompt, outputs, status, meta}) of a prompt known to have ended. A
  // server writes the entry a moment after execution_success, so an answer of {} is asked
  // again (retry.tries times in all, retry.every apart); nullopt when the server still does
  // not know the prompt. Every reader of a finished prompt's outputs goes through here.
  std::optional<nlohmann::json> finishedHistory(const std::string& promptId,
                                                const CancelToken& cancel = {},
                                                ComfyUiHistoryRetry retry = {}) const;
  // /view?filename=...&subfolder=...&type=... (name and subfolder percent-encoded).
  std::string viewUrl(const ComfyUiFile& file) const;
  ComfyUiDownload view(const ComfyUiFile& file, const ComfyUiViewOptions& options = {},
                       const CancelToken& cancel = {}) const;
  // The same written straight into `path` as it arrives (a clip of many megabytes never sits in
  // memory); the file is created or replaced and flushed. Returns the answer's content type. A
  // refusal (ComfyUiRefusal) or a failed transfer leaves no file behind.
  std::string viewToFile(const ComfyUiFile& file, const std::filesystem::path& path,
                         const ComfyUiViewOptions& options = {}, const CancelToken& cancel = {}) const;
  // POST /interrupt {client_id, prompt_id}. Servers that read the body stop only that prompt;
  // older ones stop whatever runs, whoever queued it: use cancelPrompt to stop a prompt.
  void interrupt(const std::string& clientId, const std::string& promptId = {},
                 const CancelToken& cancel = {}) const;
  ComfyUiQueue queue(const CancelToken& cancel = {}) const;
  // POST /queue {"delete": [...]}: takes waiting prompts out of the queue (a running one stays).
  void removeFromQueue(const std::vector<std::string>& promptIds, const CancelToken& cancel = {}) const;
  // Stops one prompt of `clientId` and nothing else: interrupted if it runs, taken out of the
  // queue if it waits, left alone otherwise. Every job that cancels its ComfyUI work calls this.
  ComfyUiStop cancelPrompt(const std::string& clientId, const std::string& promptId,
                           const CancelToken& cancel = {}) const;
  // The definition of one node class (the member named after it), or nullopt when the server
  // does not have the class: it answers 404 or an object without that member.
  std::optional<nlohmann::json> objectInfo(const std::string& nodeClass,
                                           const CancelToken& cancel = {}) const;

 private:
  std::string baseUrl_;
  ComfyUiLimits limits_;
};

// The ComfyUI native commands: the requests above, sent to the full address the caller gives,
// without limits. Named after their bridge methods (native.<name>) so a search finds both ends.
// A refused /prompt answer in words a user can act on: the models and node classes the server
// lacks, and each bad value with its node ("服务器缺少模型: x.safetensors；节点 3 (KSampler) 的参数
// steps: 取值 0 小于最小值 1"). The answer's body as given (JSON, or text when it is not); empty
// when it says nothing readable.
std::string describePromptRefusal(const std::string& body);
// The same for the parsed answer's `error` and `node_errors` (also sent with a 200 answer).
std::string describePromptRefusal(const nlohmann::json& answer);

namespace native {

// POSTs the bytes as the form's "image" part; returns the name the server stored them under.
std::string upload_image(const std::string& url, const std::string& imageData,
                         const std::string& filename, const CancelToken& cancel = {});
std::string upload_file(const std::string& url, const std::string& data,
                        const std::string& filename, const std::string& mimeType,
                        const CancelToken& cancel = {});
// Queues a graph; returns the prompt id.
std::string submit_prompt(const std::string& url, const std::string& clientId,
                          const nlohmann::json& prompt, const CancelToken& cancel = {});
nlohmann::json fetch_history(const std::string& url, const CancelToken& cancel = {});
void interrupt_processing(const std::string& url, const std::string& clientId,
                          const CancelToken& cancel = {});

}  // namespace native
}  // namespace tavrin

#pragma once
// The one HTTP path to a ComfyUI server: every request to its routes is built here, and every
// answer is read and turned into the program's texts here. The image provider talks to its
// server through a ComfyUiClient; the native commands (native.upload_image, ...) send the same
// requests to the address their caller gives. Calls are blocking and independent, for job
// threads; each takes the job's CancelToken.
#include <chrono>
#include <optional>
#include <string>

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
// ("Upload failed with status: 413 Payload Too Large", "Prompt submission failed: <body>").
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
  // Queues an API-format graph for the progress connection `clientId`; returns the prompt id.
  std::string submitPrompt(const std::string& clientId, const nlohmann::json& graph,
                           const CancelToken& cancel = {}) const;
  // The history answer unchanged: an object keyed by prompt id ({} while the id is unknown,
  // and for a moment after the run succeeded).
  nlohmann::json history(const std::string& promptId, const CancelToken& cancel = {}) const;
  // /view?filename=...&subfolder=...&type=... (name and subfolder percent-encoded).
  std::string viewUrl(const ComfyUiFile& file) const;
  ComfyUiDownload view(const ComfyUiFile& file, const ComfyUiViewOptions& options = {},
                       const CancelToken& cancel = {}) const;
  void interrupt(const std::string& clientId, const CancelToken& cancel = {}) const;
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

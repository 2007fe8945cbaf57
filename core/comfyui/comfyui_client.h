#pragma once
// The HTTP side of one ComfyUI server, over the native commands: upload, queue, history, output
// files, interrupt, node definitions and the reachability probe. Every call is independent and
// takes the job's CancelToken; failures throw Error with the native commands' texts.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"

namespace tavrin {

class ComfyUiClient {
 public:
  // "http://127.0.0.1:8188" or "https://host/prefix/"; a trailing "/" is dropped.
  explicit ComfyUiClient(std::string baseUrl);

  const std::string& baseUrl() const { return baseUrl_; }
  // baseUrl + path, with exactly one "/" between them.
  std::string url(const std::string& path) const;

  // The name the server stored the picture under, for LoadImage nodes.
  std::string uploadImage(const std::string& bytes, const std::string& filename,
                          const CancelToken& cancel = {}) const;
  // Queues an API-format graph for the progress connection `clientId`; returns the prompt id.
  std::string submitPrompt(const std::string& clientId, const nlohmann::json& graph,
                           const CancelToken& cancel = {}) const;
  // The history answer unchanged: an object keyed by prompt id ({} while the id is unknown).
  nlohmann::json history(const std::string& promptId, const CancelToken& cancel = {}) const;
  // The bytes of an output entry ({filename, subfolder, type}).
  std::string view(const std::string& filename, const std::string& subfolder,
                   const std::string& type, const CancelToken& cancel = {}) const;
  void interrupt(const std::string& clientId, const CancelToken& cancel = {}) const;
  // The definition of one node class (the member named after it), or nullopt when the server
  // does not have the class: it answers 404 or an object without that member.
  std::optional<nlohmann::json> objectInfo(const std::string& nodeClass,
                                           const CancelToken& cancel = {}) const;
  // The server's system statistics. `apiKey`, when given, goes as a bearer token. A refusal
  // throws "Request failed with status: 401 Unauthorized" (or 403 Forbidden).
  nlohmann::json systemStats(const std::optional<std::string>& apiKey = std::nullopt,
                             const CancelToken& cancel = {}) const;

 private:
  std::string baseUrl_;
};

}  // namespace tavrin

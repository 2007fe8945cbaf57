#include "core/comfyui/comfyui_client.h"

#include "core/base/error.h"
#include "core/base/url_codec.h"
#include "core/net/native_commands.h"
#include "core/net/status_text.h"
#include "core/project/project_folders.h"

namespace tavrin {
using nlohmann::json;

namespace {

json parseServerJson(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
}

}  // namespace

ComfyUiClient::ComfyUiClient(std::string baseUrl) : baseUrl_(std::move(baseUrl)) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

std::string ComfyUiClient::url(const std::string& path) const {
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  return baseUrl_ + "/" + path.substr(start);
}

std::string ComfyUiClient::uploadImage(const std::string& bytes, const std::string& filename,
                                       const CancelToken& cancel) const {
  return native::upload_image(url("/upload/image"), bytes, filename, cancel);
}

std::string ComfyUiClient::submitPrompt(const std::string& clientId, const json& graph,
                                        const CancelToken& cancel) const {
  return native::submit_prompt(url("/prompt"), clientId, graph, cancel);
}

json ComfyUiClient::history(const std::string& promptId, const CancelToken& cancel) const {
  return native::fetch_history(url("/history/" + percentEncodeComponent(promptId)), cancel);
}

std::string ComfyUiClient::view(const std::string& filename, const std::string& subfolder,
                                const std::string& type, const CancelToken& cancel) const {
  return native::download_image(url("/view?filename=" + percentEncodeComponent(filename) +
                                    "&subfolder=" + percentEncodeComponent(subfolder) +
                                    "&type=" + percentEncodeComponent(type)),
                                cancel);
}

void ComfyUiClient::interrupt(const std::string& clientId, const CancelToken& cancel) const {
  native::interrupt_processing(url("/interrupt"), clientId, cancel);
}

std::optional<json> ComfyUiClient::objectInfo(const std::string& nodeClass,
                                              const CancelToken& cancel) const {
  const native::HttpAnswer answer = native::http_request(
      "GET", url("/object_info/" + percentEncodeComponent(nodeClass)), {}, std::nullopt, cancel);
  if (answer.status == 404) return std::nullopt;
  if (answer.status < 200 || answer.status > 299)
    throw Error("Request failed with status: " + statusText(answer.status));
  json info = parseServerJson(answer.body);
  if (!info.is_object() || !info.contains(nodeClass)) return std::nullopt;
  return std::move(info[nodeClass]);
}

json ComfyUiClient::systemStats(const std::optional<std::string>& apiKey,
                                const CancelToken& cancel) const {
  HttpHeaders headers;
  if (apiKey && !apiKey->empty()) headers.emplace_back("Authorization", "Bearer " + *apiKey);
  const native::HttpAnswer answer =
      native::http_request("GET", url("/system_stats"), headers, std::nullopt, cancel);
  if (answer.status < 200 || answer.status > 299)
    throw Error("Request failed with status: " + statusText(answer.status));
  return parseServerJson(answer.body);
}

}  // namespace tavrin

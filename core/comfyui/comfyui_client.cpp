#include "core/comfyui/comfyui_client.h"

#include <fmt/format.h>

#include "core/base/json_fields.h"
#include "core/base/url_codec.h"
#include "core/net/http_client.h"
#include "core/net/status_text.h"

namespace tavrin {
using nlohmann::json;

namespace {

enum class ComfyRoute { upload, prompt, history, view, interrupt, objectInfo };

// "/upload/image" of "http://host:8188/api/upload/image?x=1", for messages.
std::string pathOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return "/";
  return url.substr(start, url.find('?', start) - start);
}

// Sends one request under the limits. A stalled server is named in the program's words: the
// transfer's own text would not say which server or what it was asked.
HttpResponse sendLimited(HttpRequest request, const ComfyUiLimits& limits, const CancelToken& cancel) {
  request.stallLimit = limits.stall;
  try {
    return HttpClient::send(request, cancel);
  } catch (const TransferError& e) {
    if (e.failure() != TransferFailure::stalled) throw;
    throw TransferError(TransferFailure::stalled,
                        fmt::format("ComfyUI 服务器 {:g} 秒没有回应 ({} {})",
                                    static_cast<double>(limits.stall.count()) / 1000,
                                    request.method, pathOf(request.url)));
  }
}

// The one mapping from a refused answer to the route's text.
[[noreturn]] void refuseAnswer(ComfyRoute route, const HttpResponse& response) {
  const int status = response.status;
  switch (route) {
    case ComfyRoute::upload:
      throw ComfyUiRefusal(status, "Upload failed with status: " + statusText(status));
    case ComfyRoute::prompt:
      // The server's answer says what was wrong with the graph.
      throw ComfyUiRefusal(status, "Prompt submission failed: " + response.text());
    case ComfyRoute::history:
      throw ComfyUiRefusal(status, "Fetch history failed: " + statusText(status));
    case ComfyRoute::interrupt:
      throw ComfyUiRefusal(status, "Interrupt failed: " + statusText(status));
    case ComfyRoute::view:
    case ComfyRoute::objectInfo:
      break;
  }
  throw ComfyUiRefusal(status, "Request failed with status: " + statusText(status));
}

HttpResponse checkedAnswer(ComfyRoute route, HttpResponse response) {
  if (!response.ok()) refuseAnswer(route, response);
  return response;
}

json parseServerJson(const std::string& text) {
  try {
    return json::parse(text);
  } catch (const json::exception& e) {
    throw Error(e.what());
  }
}

HttpRequest jsonPost(const std::string& url, const json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body.dump();
  return request;
}

HttpRequest getRequest(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

std::string uploadTo(const std::string& url, const std::string& bytes, const std::string& filename,
                   const std::string& mimeType, const ComfyUiLimits& limits,
                   const CancelToken& cancel) {
  Multipart form;
  form.addFile("image", bytes, filename, mimeType).addText("overwrite", "true").addText("type", "input");
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.multipart = std::move(form);
  const json answer = parseServerJson(checkedAnswer(ComfyRoute::upload, sendLimited(request, limits, cancel)).body);
  if (!answer.is_object() || !answer.contains("name") || !answer["name"].is_string())
    throw Error("Invalid response from ComfyUI");
  return answer["name"].get<std::string>();
}

std::string submitTo(const std::string& url, const std::string& clientId, const json& graph,
                   const ComfyUiLimits& limits, const CancelToken& cancel) {
  const HttpResponse response = checkedAnswer(
      ComfyRoute::prompt, sendLimited(jsonPost(url, {{"client_id", clientId}, {"prompt", graph}}), limits, cancel));
  const json answer = parseServerJson(response.body);
  if (!answer.is_object() || !answer.contains("prompt_id") || !answer["prompt_id"].is_string())
    throw Error("Invalid response from ComfyUI: missing prompt_id");
  return answer["prompt_id"].get<std::string>();
}

json historyAt(const std::string& url, const ComfyUiLimits& limits, const CancelToken& cancel) {
  return parseServerJson(checkedAnswer(ComfyRoute::history, sendLimited(getRequest(url), limits, cancel)).body);
}

void interruptAt(const std::string& url, const std::string& clientId, const ComfyUiLimits& limits,
                 const CancelToken& cancel) {
  checkedAnswer(ComfyRoute::interrupt, sendLimited(jsonPost(url, {{"client_id", clientId}}), limits, cancel));
}

}  // namespace

ComfyUiFile ComfyUiFile::from(const json& entry) {
  if (!entry.is_object()) return {};
  return {textMember(entry, "filename"), textMember(entry, "subfolder"), textMember(entry, "type")};
}

ComfyUiClient::ComfyUiClient(std::string baseUrl, ComfyUiLimits limits)
    : baseUrl_(std::move(baseUrl)), limits_(limits) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

std::string ComfyUiClient::url(const std::string& path) const {
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  return baseUrl_ + "/" + path.substr(start);
}

std::string ComfyUiClient::progressSocketUrl(const std::string& clientId) const {
  const bool secure = baseUrl_.starts_with("https");
  const size_t schemeEnd = baseUrl_.find("://");
  const std::string host = schemeEnd == std::string::npos ? baseUrl_ : baseUrl_.substr(schemeEnd + 3);
  return std::string(secure ? "wss://" : "ws://") + host + "/ws?clientId=" +
         percentEncodeComponent(clientId);
}

std::string ComfyUiClient::uploadImage(const std::string& bytes, const std::string& filename,
                                       const CancelToken& cancel) const {
  return uploadTo(url("/upload/image"), bytes, filename, "image/png", limits_, cancel);
}

std::string ComfyUiClient::submitPrompt(const std::string& clientId, const json& graph,
                                        const CancelToken& cancel) const {
  return submitTo(url("/prompt"), clientId, graph, limits_, cancel);
}

json ComfyUiClient::history(const std::string& promptId, const CancelToken& cancel) const {
  return historyAt(url("/history/" + percentEncodeComponent(promptId)), limits_, cancel);
}

std::string ComfyUiClient::viewUrl(const ComfyUiFile& file) const {
  // The type is one of a few plain words and goes as it is.
  return url("/view?filename=" + percentEncodeComponent(file.filename) +
             "&subfolder=" + percentEncodeComponent(file.subfolder) + "&type=" + file.type);
}

ComfyUiDownload ComfyUiClient::view(const ComfyUiFile& file, const ComfyUiViewOptions& options,
                                    const CancelToken& cancel) const {
  HttpRequest request = getRequest(viewUrl(file));
  request.timeout = options.timeout;
  if (options.fresh) request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  HttpResponse response = checkedAnswer(ComfyRoute::view, sendLimited(request, limits_, cancel));
  ComfyUiDownload out{std::move(response.body), response.contentType()};
  return out;
}

void ComfyUiClient::interrupt(const std::string& clientId, const CancelToken& cancel) const {
  interruptAt(url("/interrupt"), clientId, limits_, cancel);
}

std::optional<json> ComfyUiClient::objectInfo(const std::string& nodeClass,
                                              const CancelToken& cancel) const {
  const HttpResponse response =
      sendLimited(getRequest(url("/object_info/" + percentEncodeComponent(nodeClass))), limits_, cancel);
  if (response.status == 404) return std::nullopt;
  json info = parseServerJson(checkedAnswer(ComfyRoute::objectInfo, response).body);
  if (!info.is_object() || !info.contains(nodeClass)) return std::nullopt;
  return std::move(info[nodeClass]);
}

namespace native {

std::string upload_image(const std::string& url, const std::string& imageData,
                         const std::string& filename, const CancelToken& cancel) {
  return uploadTo(url, imageData, filename, "image/png", {}, cancel);
}

std::string upload_file(const std::string& url, const std::string& data,
                        const std::string& filename, const std::string& mimeType,
                        const CancelToken& cancel) {
  return uploadTo(url, data, filename, mimeType, {}, cancel);
}

std::string submit_prompt(const std::string& url, const std::string& clientId,
                          const json& prompt, const CancelToken& cancel) {
  return submitTo(url, clientId, prompt, {}, cancel);
}

json fetch_history(const std::string& url, const CancelToken& cancel) {
  return historyAt(url, {}, cancel);
}

void interrupt_processing(const std::string& url, const std::string& clientId,
                          const CancelToken& cancel) {
  interruptAt(url, clientId, {}, cancel);
}

}  // namespace native
}  // namespace tavrin

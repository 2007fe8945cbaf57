/*
 * Talks HTTP to one ComfyUI server. URLs are built from a base with trailing slashes removed, and
 * requests go through sendLimited, which applies the stall limit and renames stall failures.
 * checkedAnswer turns a non-2xx answer into a ComfyUiRefusal with text chosen by route. For
 * /prompt that text comes from describePromptRefusal, which uses RefusalWords to sort node errors
 * into missing models, missing nodes, missing input files and other lines. cancelPrompt combines
 * queue, removal and interrupt calls. The native functions take full URLs and run with default
 * limits.
 */
#include "core/comfyui/comfyui_client.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "core/base/ascii.h"
#include "core/base/json_fields.h"
#include "core/base/url_codec.h"
#include "core/base/utf8.h"
#include "core/comfyui/comfyui_mappings.h"
#include "core/net/http_client.h"
#include "core/net/status_text.h"

namespace tavrin {
using nlohmann::json;

namespace {

// Chooses the message text that refuseAnswer uses for a failed status.
enum class ComfyRoute { upload, prompt, history, view, interrupt, queue, objectInfo };

// "/upload/image" of "http://host:8188/api/upload/image?x=1", for messages.
std::string pathOf(const std::string& url) {
  const size_t scheme = url.find("://");
  const size_t start = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (start == std::string::npos) return "/";
  return url.substr(start, url.find('?', start) - start);
}

// Sends one request under the limits. A stalled server is named in the program's words: the
// transfer's own text would not say which server or what it was asked.
HttpResponse sendLimited(HttpRequest request, const ComfyUiLimits& limits, const CancelToken& cancel,
                         const HttpHandlers& handlers = {}) {
  // Every request of this client gets the configured stall limit.
  request.stallLimit = limits.stall;
  try {
    return HttpClient::send(request, cancel, handlers);
  } catch (const TransferError& e) {
    // Only a stall is reworded. Every other transfer failure passes through unchanged.
    if (e.failure() != TransferFailure::stalled) throw;
    // The limit is stored in milliseconds and shown in seconds with {:g}, so 30000 appears as "30"
    // and 1500 as "1.5".
    throw TransferError(TransferFailure::stalled,
                        fmt::format("ComfyUI 服务器 {:g} 秒没有回应 ({} {})",
                                    static_cast<double>(limits.stall.count()) / 1000,
                                    request.method, pathOf(request.url)));
  }
}

// The one mapping from a refused answer to the route's text.
[[noreturn]] void refuseAnswer(ComfyRoute route, const HttpResponse& response) {
  // Never returns: every route throws. view and objectInfo share the generic text after the
  // switch.
  const int status = response.status;
  switch (route) {
    case ComfyRoute::upload:
      throw ComfyUiRefusal(status, "Upload failed with status: " + statusText(status));
    case ComfyRoute::prompt:
      // The server's answer says what was wrong with the graph.
      throw ComfyUiRefusal(status, "Prompt submission failed: " + describePromptRefusal(response.text()));
    case ComfyRoute::history:
      throw ComfyUiRefusal(status, "Fetch history failed: " + statusText(status));
    case ComfyRoute::interrupt:
      throw ComfyUiRefusal(status, "Interrupt failed: " + statusText(status));
    case ComfyRoute::queue:
      throw ComfyUiRefusal(status, "Queue request failed: " + statusText(status));
    case ComfyRoute::view:
    case ComfyRoute::objectInfo:
      break;
  }
  throw ComfyUiRefusal(status, "Request failed with status: " + statusText(status));
}

HttpResponse checkedAnswer(ComfyRoute route, HttpResponse response) {
  // A 2xx answer is passed through unchanged.
  if (!response.ok()) refuseAnswer(route, response);
  return response;
}

// Turns a JSON parse failure into the program's Error, keeping the parser's message.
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

// Only the URL is set, so the method is whatever HttpRequest defaults to.
HttpRequest getRequest(const std::string& url) {
  HttpRequest request;
  request.url = url;
  return request;
}

// Sends the bytes as the form's "image" field with overwrite=true and type=input. It returns the
// name the server reports, which callers must use in the graph instead of assuming their own
// filename.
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
  // An answer that is not an object or has no string "name" is an error, even after a 2xx status.
  if (!answer.is_object() || !answer.contains("name") || !answer["name"].is_string())
    throw Error("Invalid response from ComfyUI");
  return answer["name"].get<std::string>();
}

ComfyUiQueued submitTo(const std::string& url, const std::string& clientId, const json& graph,
                       const std::string& promptId, const ComfyUiLimits& limits, const CancelToken& cancel) {
  json body = {{"client_id", clientId}, {"prompt", graph}};
  // An empty promptId leaves the choice of id to the server.
  if (!promptId.empty()) body["prompt_id"] = promptId;
  const HttpResponse response = checkedAnswer(ComfyRoute::prompt, sendLimited(jsonPost(url, body), limits, cancel));
  const json answer = parseServerJson(response.body);
  if (!answer.is_object() || !answer.contains("prompt_id") || !answer["prompt_id"].is_string())
    throw Error("Invalid response from ComfyUI: missing prompt_id");
  ComfyUiQueued queued{answer["prompt_id"].get<std::string>()};
  // An array (what a refusal without node errors carries) or anything else means none.
  if (auto it = answer.find("node_errors"); it != answer.end() && it->is_object()) queued.nodeErrors = *it;
  return queued;
}

json historyAt(const std::string& url, const ComfyUiLimits& limits, const CancelToken& cancel) {
  return parseServerJson(checkedAnswer(ComfyRoute::history, sendLimited(getRequest(url), limits, cancel)).body);
}

void interruptAt(const std::string& url, const std::string& clientId, const std::string& promptId,
                 const ComfyUiLimits& limits, const CancelToken& cancel) {
  // With no prompt id, the body carries only client_id.
  json body = {{"client_id", clientId}};
  if (!promptId.empty()) body["prompt_id"] = promptId;
  checkedAnswer(ComfyRoute::interrupt, sendLimited(jsonPost(url, body), limits, cancel));
}

// The ids of a /queue list: each entry is [number, prompt id, graph, extra, outputs].
std::vector<std::string> promptIdsOf(const json& list) {
  // Anything other than an array gives no ids. Entries too short or without a string id are
  // skipped.
  std::vector<std::string> ids;
  if (!list.is_array()) return ids;
  for (const json& entry : list)
    if (entry.is_array() && entry.size() > 1 && entry[1].is_string()) ids.push_back(entry[1].get<std::string>());
  return ids;
}

bool holds(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// ---- refusals of /prompt, in words ----------------------------------------------------------

// A value naming a model file: what a loader's option list holds.
bool namesModelFile(const std::string& value) {
  // Takes the text after the last dot and compares it case-insensitively, so "flux.SafeTensors"
  // counts. No dot, or an empty extension as in "a.", does not count.
  const size_t dot = value.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = asciiLower(std::string_view(value).substr(dot + 1));
  static const std::set<std::string> modelExtensions = {"safetensors", "ckpt", "pt", "pth", "bin",
                                                         "gguf", "sft", "onnx", "pkl"};
  return modelExtensions.count(ext) > 0;
}

// Strings are shown raw, null as "", and anything else as JSON: 5 as "5", true as "true".
std::string shownValue(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return value.dump();
}

// A limit of a number input: input_config is ["INT", {"min": 1, "max": 16384, ...}].
std::string limitOf(const json& extra, const char* key) {
  // A missing or malformed input_config, or a missing key, gives "". Callers treat that as no
  // limit known.
  const json config = extra.value("input_config", json());
  if (config.is_array() && config.size() > 1 && config[1].is_object() && config[1].contains(key))
    return shownValue(config[1][key]);
  return "";
}

// Collects the readable lines of one refusal. Each list keeps the first-seen order, and text()
// puts the lists in a fixed order.
struct RefusalWords {
  std::vector<std::string> models;  // missing model files
  std::vector<std::string> nodes;   // missing node classes
  std::vector<std::string> files;   // missing input files
  std::vector<std::string> others;  // everything else, one line per node error

  static void add(std::vector<std::string>& list, const std::string& item) {
    // Empty items and repeats are dropped, so the same model named by several nodes appears once.
    if (!item.empty() && !holds(list, item)) list.push_back(item);
  }

  // Files one node error by its type. Anything not matched by a specific case ends as a generic
  // line in others.
  void nodeError(const std::string& id, const std::string& cls, const json& error) {
    if (!error.is_object()) return;
    const std::string type = textMember(error, "type");
    const std::string message = textMember(error, "message");
    const std::string details = textMember(error, "details");
    const json extra = error.value("extra_info", json::object());
    const std::string input = extra.is_object() ? textMember(extra, "input_name") : "";
    const json received = extra.is_object() ? extra.value("received_value", json()) : json();
    // Example: id "3" with class "KSampler" and input "seed" gives "节点 3 (KSampler) 的参数 seed".
    const std::string node = "节点 " + id + (cls.empty() ? "" : " (" + cls + ")");
    const std::string where = node + (input.empty() ? "" : " 的参数 " + input);
    if (type == "value_not_in_list") {
      std::string value = shownValue(received);
      // With no received value, the value is taken from between the first two single quotes of
      // details. With only one quote, close is npos and the value stays empty.
      if (value.empty() && !details.empty()) {
        // "ckpt_name: 'x.safetensors' not in [...]"
        const size_t open = details.find('\'');
        const size_t close = open == std::string::npos ? open : details.find('\'', open + 1);
        if (close != std::string::npos) value = details.substr(open + 1, close - open - 1);
      }
      // Model files go into their own list instead of one line per node, so a missing checkpoint
      // is reported once.
      if (namesModelFile(value)) return add(models, value);
      return add(others, where + ": 取值 " + value + " 不在可选列表中");
    }
    if (type == "value_smaller_than_min" || type == "value_bigger_than_max") {
      const bool below = type == "value_smaller_than_min";
      const std::string limit = limitOf(extra, below ? "min" : "max");
      // Both the received value and the limit are needed to say which bound was crossed. Otherwise
      // the server's message is shown.
      if (!received.is_null() && !limit.empty())
        return add(others, where + ": 取值 " + shownValue(received) + (below ? " 小于最小值 " : " 大于最大值 ") + limit);
      return add(others, where + ": " + message);
    }
    if (type == "required_input_missing")
      return add(others, node + " 缺少必需的输入 " + (input.empty() ? details : input));
    if (type == "custom_validation_failed") {
      // LoadImage and its kind: "image - Invalid image file: does_not_exist.png".
      const size_t mark = details.find(" file: ");
      // Takes the text after " file: " (7 characters), so "image - Invalid image file: a.png" adds
      // "a.png". Other custom failures fall through to the generic line.
      if (details.find("Invalid ") != std::string::npos && mark != std::string::npos)
        return add(files, details.substr(mark + 7));
    }
    if (type == "exception_during_validation")
      return add(others, node + " 校验出错: " + (details.empty() ? message : details));
    // The generic line uses the message, or the type when there is no message, and appends details
    // unless they only repeat the input name.
    std::string line = where + ": " + (message.empty() ? type : message);
    if (!details.empty() && details != input) line += " (" + details + ")";
    add(others, line);
  }

  // Lists models, nodes and files, each as one part with its items joined by ", ", then every
  // other line, all joined with a full-width "；".
  std::string text() const {
    std::vector<std::string> parts;
    auto list = [&](const char* label, const std::vector<std::string>& items) {
      if (items.empty()) return;
      std::string joined;
      for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
      parts.push_back(std::string(label) + joined);
    };
    list("服务器缺少模型: ", models);
    list("服务器缺少节点: ", nodes);
    list("服务器缺少输入文件: ", files);
    parts.insert(parts.end(), others.begin(), others.end());
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "；") + part;
    return out;
  }
};

// Node ids in the order a user reads them: numbers ascending, then the others.
std::vector<std::string> nodeIdsInOrder(const json& nodeErrors) {
  // Ids that isNumericNodeId accepts come first, ordered by value, so "9" precedes "10". The
  // remaining ids follow in string order.
  std::vector<std::string> ids;
  for (const auto& [id, value] : nodeErrors.items()) ids.push_back(id);
  auto numeric = [](const std::string& id) { return isNumericNodeId(id); };
  std::stable_sort(ids.begin(), ids.end(), [&](const std::string& a, const std::string& b) {
    if (numeric(a) != numeric(b)) return numeric(a);
    if (numeric(a)) return std::stoll(a) < std::stoll(b);
    return a < b;
  });
  return ids;
}

}  // namespace

// Reads node errors first, in user order. Only when they yield no text does it fall back to the
// answer's own "error", as a string or as an object.
std::string describePromptRefusal(const json& answer) {
  if (!answer.is_object()) return "";
  RefusalWords words;
  const json nodeErrors = answer.value("node_errors", json());
  if (nodeErrors.is_object()) {
    for (const std::string& id : nodeIdsInOrder(nodeErrors)) {
      const json& entry = nodeErrors[id];
      // A node entry that is not an object, or whose errors are not an array, adds nothing.
      if (!entry.is_object()) continue;
      const std::string cls = textMember(entry, "class_type");
      const json errors = entry.value("errors", json::array());
      if (errors.is_array())
        for (const json& error : errors) words.nodeError(id, cls, error);
    }
  }
  std::string text = words.text();
  if (!text.empty()) return text;
  // No node said anything: the answer's own error.
  const json error = answer.value("error", json());
  if (error.is_string()) return error.get<std::string>();
  if (!error.is_object()) return "";
  const std::string type = textMember(error, "type");
  const std::string message = textMember(error, "message");
  const std::string details = textMember(error, "details");
  // "Cannot execute because node NoSuchNode does not exist."
  const std::string before = "Cannot execute because node ", after = " does not exist.";
  // The size check requires a non-empty class name between the fixed prefix and suffix. That name
  // is reported as a missing node.
  if (message.starts_with(before) && message.ends_with(after) && message.size() > before.size() + after.size()) {
    words.nodes.push_back(message.substr(before.size(), message.size() - before.size() - after.size()));
    return words.text();
  }
  if (type == "prompt_no_outputs") return "工作流没有输出节点 (" + message + ")";
  // With no message, the type alone is returned. It is "" if that is missing too.
  if (message.empty()) return type;
  return details.empty() ? message : message + " (" + details + ")";
}

// The body may be JSON that gives no text, such as a non-object, or no JSON at all. Either way the
// trimmed body is shown, cut to 300 characters by utf8Head, with "..." added only when something
// was cut.
std::string describePromptRefusal(const std::string& body) {
  constexpr size_t kShownChars = 300;
  try {
    const std::string text = describePromptRefusal(json::parse(body));
    if (!text.empty()) return text;
  } catch (const json::exception&) {
    // Not JSON: a proxy's page, or a server's plain-text failure.
  }
  const std::string_view trimmed = utf8Trim(body);
  const std::string_view head = utf8Head(trimmed, kShownChars);
  return std::string(head) + (head.size() < trimmed.size() ? "..." : "");
}

ComfyUiFile ComfyUiFile::from(const json& entry) {
  // A non-object entry gives an empty file.
  if (!entry.is_object()) return {};
  return {textMember(entry, "filename"), textMember(entry, "subfolder"), textMember(entry, "type")};
}

// Trailing slashes are removed so that url() can join with exactly one '/'.
ComfyUiClient::ComfyUiClient(std::string baseUrl, ComfyUiLimits limits)
    : baseUrl_(std::move(baseUrl)), limits_(limits) {
  while (!baseUrl_.empty() && baseUrl_.back() == '/') baseUrl_.pop_back();
}

// Leading slashes of the path are skipped: "//prompt" and "prompt" both give base + "/prompt".
std::string ComfyUiClient::url(const std::string& path) const {
  size_t start = 0;
  while (start < path.size() && path[start] == '/') ++start;
  return baseUrl_ + "/" + path.substr(start);
}

// "https" maps to wss and anything else to ws. Whatever follows "://", path included, is kept as
// the host part. A base without a scheme is used whole.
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

// Goes to the same upload route as uploadImage, with the caller's MIME type instead of image/png.
std::string ComfyUiClient::uploadFile(const std::string& bytes, const std::string& filename,
                                      const std::string& mimeType, const CancelToken& cancel) const {
  return uploadTo(url("/upload/image"), bytes, filename, mimeType, limits_, cancel);
}

ComfyUiQueued ComfyUiClient::submitPrompt(const std::string& clientId, const json& graph,
                                          const CancelToken& cancel, const std::string& promptId) const {
  return submitTo(url("/prompt"), clientId, graph, promptId, limits_, cancel);
}

json ComfyUiClient::history(const std::string& promptId, const CancelToken& cancel) const {
  return historyAt(url("/history/" + percentEncodeComponent(promptId)), limits_, cancel);
}

// Polls the history until the entry under promptId is an object. tries=3 gives at most three
// requests with two waits between them. A tries value of 1 or less still makes one request.
std::optional<json> ComfyUiClient::finishedHistory(const std::string& promptId, const CancelToken& cancel,
                                                   ComfyUiHistoryRetry retry) const {
  for (int attempt = 0;; ++attempt) {
    json answer = history(promptId, cancel);
    if (answer.is_object()) {
      auto it = answer.find(promptId);
      if (it != answer.end() && it->is_object()) return std::move(*it);
    }
    if (attempt + 1 >= retry.tries) return std::nullopt;
    // A false return from waitFor means cancellation came during the wait.
    if (!cancel.waitFor(retry.every)) throw CancelledError("Cancelled");
  }
}

std::string ComfyUiClient::viewUrl(const ComfyUiFile& file) const {
  // The type is one of a few plain words and goes as it is.
  return url("/view?filename=" + percentEncodeComponent(file.filename) +
             "&subfolder=" + percentEncodeComponent(file.subfolder) + "&type=" + file.type);
}

// fresh adds no-cache headers. The whole body is held in memory and returned with the content
// type.
ComfyUiDownload ComfyUiClient::view(const ComfyUiFile& file, const ComfyUiViewOptions& options,
                                    const CancelToken& cancel) const {
  HttpRequest request = getRequest(viewUrl(file));
  request.timeout = options.timeout;
  if (options.fresh) request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  HttpResponse response = checkedAnswer(ComfyRoute::view, sendLimited(request, limits_, cancel));
  ComfyUiDownload out{std::move(response.body), response.contentType()};
  return out;
}

// Streams the body to path instead of memory. The file is opened only once a 2xx head arrives. On
// any failure, including a refusal, the code closes the stream and removes path before rethrowing.
std::string ComfyUiClient::viewToFile(const ComfyUiFile& file, const std::filesystem::path& path,
                                      const ComfyUiViewOptions& options, const CancelToken& cancel) const {
  HttpRequest request = getRequest(viewUrl(file));
  request.timeout = options.timeout;
  if (options.fresh) request.headers = {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  std::FILE* out = nullptr;
  bool accepted = false;
  auto close = [&out] {
    // Counts as written only if the stream exists and both fflush and fsync succeed. The file is
    // closed either way.
    const bool ok = out && std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    if (out) std::fclose(out);
    out = nullptr;
    return ok;
  };
  HttpHandlers handlers;
  handlers.onHead = [&](int status, const HttpHeaders&) {
    accepted = status >= 200 && status <= 299;
    if (!accepted) return;
    out = std::fopen(path.c_str(), "wb");
    if (!out) throw Error(fmt::format("Cannot write {}: {}", path.string(), std::strerror(errno)));
  };
  handlers.onChunk = [&](std::string_view chunk) {
    // Chunks of a refused answer are dropped, since no file was opened for them.
    if (!accepted || chunk.empty()) return;
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size())
      throw Error(fmt::format("Cannot write {}: {}", path.string(), std::strerror(errno)));
  };
  std::error_code ec;
  try {
    HttpResponse response = sendLimited(request, limits_, cancel, handlers);
    // A failed flush or sync is an error only for a 2xx answer. For any other status,
    // checkedAnswer throws the refusal next.
    if (!close() && response.ok()) throw Error("Cannot write " + path.string());
    checkedAnswer(ComfyRoute::view, response);
    return response.contentType();
  } catch (...) {
    close();
    // The error_code overload keeps a failed removal from replacing the exception being rethrown.
    std::filesystem::remove(path, ec);
    throw;
  }
}

void ComfyUiClient::interrupt(const std::string& clientId, const std::string& promptId,
                              const CancelToken& cancel) const {
  interruptAt(url("/interrupt"), clientId, promptId, limits_, cancel);
}

ComfyUiQueue ComfyUiClient::queue(const CancelToken& cancel) const {
  const json answer =
      parseServerJson(checkedAnswer(ComfyRoute::queue, sendLimited(getRequest(url("/queue")), limits_, cancel)).body);
  if (!answer.is_object()) throw Error("Invalid response from ComfyUI");
  // Missing or malformed lists come back as empty id lists.
  return {promptIdsOf(answer.value("queue_running", json())), promptIdsOf(answer.value("queue_pending", json()))};
}

void ComfyUiClient::removeFromQueue(const std::vector<std::string>& promptIds, const CancelToken& cancel) const {
  // The server receives {"delete": [ids...]}.
  checkedAnswer(ComfyRoute::queue, sendLimited(jsonPost(url("/queue"), {{"delete", promptIds}}), limits_, cancel));
}

// Returns interrupted if ours was running, removed if it was taken off the pending list, and none
// if the queue shows it in neither list.
ComfyUiStop ComfyUiClient::cancelPrompt(const std::string& clientId, const std::string& promptId,
                                        const CancelToken& cancel) const {
  // A server that ignores the interrupt's body stops whatever runs: interrupt only while the
  // queue shows ours running.
  ComfyUiQueue now = queue(cancel);
  if (holds(now.running, promptId)) {
    interrupt(clientId, promptId, cancel);
    return ComfyUiStop::interrupted;
  }
  if (!holds(now.pending, promptId)) return ComfyUiStop::none;
  removeFromQueue({promptId}, cancel);
  // It may have started between the look and the removal.
  now = queue(cancel);
  if (holds(now.running, promptId)) {
    interrupt(clientId, promptId, cancel);
    return ComfyUiStop::interrupted;
  }
  return ComfyUiStop::removed;
}

std::optional<json> ComfyUiClient::objectInfo(const std::string& nodeClass,
                                              const CancelToken& cancel) const {
  const HttpResponse response =
      sendLimited(getRequest(url("/object_info/" + percentEncodeComponent(nodeClass))), limits_, cancel);
  // A 404 is taken as an unknown node class and gives nullopt before any refusal is thrown.
  if (response.status == 404) return std::nullopt;
  json info = parseServerJson(checkedAnswer(ComfyRoute::objectInfo, response).body);
  // An answer without an entry for the class also gives nullopt.
  if (!info.is_object() || !info.contains(nodeClass)) return std::nullopt;
  return std::move(info[nodeClass]);
}

namespace native {

// Take full URLs instead of paths on a base and use default limits. submit_prompt returns only the
// id, dropping node errors.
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
  return submitTo(url, clientId, prompt, {}, {}, cancel).promptId;
}

json fetch_history(const std::string& url, const CancelToken& cancel) {
  return historyAt(url, {}, cancel);
}

void interrupt_processing(const std::string& url, const std::string& clientId,
                          const CancelToken& cancel) {
  interruptAt(url, clientId, {}, {}, cancel);
}

}  // namespace native
}  // namespace tavrin

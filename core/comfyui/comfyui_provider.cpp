#include "core/comfyui/comfyui_provider.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <cmath>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "core/base/error.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/offload.h"
#include "core/base/utf8.h"
#include "core/comfyui/comfyui_activity.h"
#include "core/base/uuid.h"
#include "core/net/async_websocket.h"
#include "core/net/http_client.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_mappings.h"
#include "core/comfyui/video_output.h"
#include "core/net/status_text.h"
#include "core/media/image_source.h"

namespace tavrin {

namespace net = boost::asio;
using net::awaitable;
using net::use_awaitable;
using SteadyClock = std::chrono::steady_clock;

namespace {

constexpr int64_t kDefaultTimeoutMs = 300000;
constexpr const char* kDefaultServer = "http://127.0.0.1:8188";

std::string text(const json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool has(const json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null()) return false;
  if (it->is_string()) return !it->get_ref<const std::string&>().empty();
  return true;
}

template <class T>
std::optional<T> number(const json& request, const char* key) {
  auto it = request.find(key);
  if (it == request.end() || !it->is_number()) return std::nullopt;
  return it->get<T>();
}

std::string shown(const json& request, const char* key, const std::string& fallback) {
  auto it = request.find(key);
  if (it == request.end() || it->is_null() || (it->is_number() && it->get<double>() == 0)) return fallback;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string uploadName(const char* prefix) {
  static thread_local std::mt19937 random{std::random_device{}()};
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count();
  return std::string(prefix) + "_" + std::to_string(ms) + "_" +
         std::to_string(std::uniform_int_distribution<int>(0, 999)(random)) + ".png";
}

bool hasImages(const json& output) {
  auto it = output.find("images");
  return it != output.end() && it->is_array() && !it->empty();
}

// A saved picture (SaveImage and its kind), not a preview (type "temp").
bool savesImages(const json& output) {
  return hasImages(output) && output["images"][0].is_object() && textMember(output["images"][0], "type") == "output";
}

// The text of a failure the server reported, from an execution_error's data.
std::string executionErrorText(const json& data) {
  std::string detail = text(data, "exception_message");
  if (detail.empty()) detail = text(data, "error_message");
  if (detail.empty()) detail = "Unknown Execution Error";
  std::string error = "ComfyUI Execution Error: " + detail;
  if (data.contains("traceback") && data["traceback"].is_array()) {
    error += "\nTraceback: ";
    bool first = true;
    for (const json& line : data["traceback"]) {
      if (!first) error += "\n";
      first = false;
      error += line.is_string() ? line.get<std::string>() : line.dump();
    }
  }
  return error;
}

// Why a prompt that ended in error did so, from its history entry's messages.
std::string historyErrorText(const json& status) {
  const json messages = status.value("messages", json::array());
  if (messages.is_array()) {
    for (const json& m : messages) {
      if (!m.is_array() || m.size() < 2 || !m[0].is_string()) continue;
      if (m[0] == "execution_error") return executionErrorText(m[1].is_object() ? m[1] : json::object());
      if (m[0] == "execution_interrupted") return "Execution Interrupted";
    }
  }
  return "ComfyUI Execution Error: Unknown Execution Error";
}

// Does the server's node_errors name `node` among the outputs it will not run?
bool refusesOutput(const json& nodeErrors, const std::string& node) {
  if (!nodeErrors.is_object()) return false;
  if (nodeErrors.contains(node)) return true;
  for (const auto& [id, entry] : nodeErrors.items()) {
    if (!entry.is_object()) continue;
    const json outputs = entry.value("dependent_outputs", json::array());
    if (outputs.is_array())
      for (const json& o : outputs)
        if (o.is_string() && o.get<std::string>() == node) return true;
  }
  return false;
}

constexpr size_t kEarlyMessages = 1000;
constexpr const char* kNoPicture = "工作流已执行完毕，但没有输出图片";
constexpr const char* kOutOfMemory = "显存不足 (Out of Memory): 请尝试减小视频分辨率、缩短时长或重启 ComfyUI。";
constexpr const char* kHistoryLost = "Task history not found";

// What a video run says about an execution_error message: the server ran out of memory, or
// its error in one line.
std::string videoExecutionErrorText(const json& data) {
  const std::string raw = data.dump();
  if (raw.find("OutOfMemoryError") != std::string::npos || raw.find("Allocation on device") != std::string::npos)
    return kOutOfMemory;
  return "ComfyUI Execution Error: " + formatComfyUiError(data);
}

bool isInterruption(const json& messages) {
  if (!messages.is_array()) return false;
  return std::any_of(messages.begin(), messages.end(), [](const json& m) {
    return m.is_array() && !m.empty() && m[0] == "execution_interrupted";
  });
}

bool reportsExecutionError(const json& messages) {
  if (!messages.is_array()) return false;
  return std::any_of(messages.begin(), messages.end(), [](const json& m) {
    return m.is_array() && !m.empty() && m[0] == "execution_error";
  });
}

}  // namespace

std::string formatComfyUiError(const json& error) {
  try {
    if (error.is_string()) return error.get<std::string>();
    auto described = [](const json& e) {
      const std::string type = e.is_object() ? textMember(e, "exception_type") : "";
      const std::string message = e.is_object() ? textMember(e, "exception_message") : "";
      return (type.empty() ? "Error" : type) + ": " + (message.empty() ? "Unknown error" : message);
    };
    if (error.is_array()) {
      for (const json& m : error)
        if (m.is_array() && !m.empty() && m[0] == "execution_error") return described(m.size() > 1 ? m[1] : json());
    }
    if (error.is_object() && error.contains("exception_message")) return described(error);
    if (error.is_object() && error.contains("reason"))
      return error["reason"].is_string() ? error["reason"].get<std::string>() : error["reason"].dump();
    const std::string text = error.dump(-1, ' ', false, json::error_handler_t::replace);
    if (utf8Length(text) <= 200) return text;
    return std::string(utf8Head(text, 200)) + "...";
  } catch (const std::exception&) {
    return "Unknown ComfyUI Error";
  }
}

// The steps of a run, named outside the anonymous namespace because Run (a member of the
// provider) holds them.
namespace comfyui_run {

// Where the graph comes from, decided before anything is sent.
struct GraphChoice {
  std::string workflowId;
  bool hasOverride = false;
  std::optional<MappedWorkflow> stored;
  std::vector<WorkflowMapping> mappings;
};

// The names the server stored the uploads under.
struct UploadedNames {
  std::string scene;
  std::string character;
  std::string reference;
};

// Our prompt on the server, shared by the job that queues it and the job that stops it (both on
// the pool): a cancel that comes while the prompt is being queued stops it once the answer
// names it, so a prompt queued at the last moment never runs for nobody.
struct ServerPrompt {
  std::mutex mutex;
  bool answered = false;  // the queueing has come back, either way
  std::string id;         // what it answered; empty when it failed
  bool stopWanted = false;
  bool stopSent = false;

  // Called with the answer (empty on failure); true when the caller must stop the prompt now.
  bool answer(const std::string& promptId) {
    std::lock_guard lock(mutex);
    answered = true;
    id = promptId;
    return takeStop();
  }
  // Called when the run no longer wants the prompt; true when the caller must stop it now.
  bool wantStop() {
    std::lock_guard lock(mutex);
    stopWanted = true;
    return takeStop();
  }

 private:
  bool takeStop() {
    if (!stopWanted || !answered || id.empty() || stopSent) return false;
    stopSent = true;
    return true;
  }
};

// Stops our prompt and nothing else (never someone else's running prompt).
void stopOnServer(const ComfyUiClient& client, const std::string& clientId, const std::string& promptId) {
  try {
    switch (client.cancelPrompt(clientId, promptId)) {
      case ComfyUiStop::interrupted: log::info("[ComfyUIProvider] 已发送中断请求: " + promptId); break;
      case ComfyUiStop::removed: log::info("[ComfyUIProvider] 已从队列中移除: " + promptId); break;
      case ComfyUiStop::none: log::info("[ComfyUIProvider] 任务已不在服务器队列中: " + promptId); break;
    }
  } catch (const std::exception& e) {
    log::warn(std::string("[ComfyUIProvider] 中断请求失败: ") + e.what());
  }
}

struct BuiltGraph {
  std::shared_ptr<const json> graph;
  std::optional<std::string> outputNode;
  std::vector<std::string> lines;  // for the run's log, in order
};

// Fills the chosen graph with the request's values. Runs on the job pool: a stored workflow
// carrying pictures as base64 can be megabytes of JSON to copy and write out.
BuiltGraph buildGraph(const json& request, const GraphChoice& choice, const UploadedNames& names) {
  BuiltGraph out;
  const ProviderLog collect = [&out](const std::string& line) { out.lines.push_back(line); };
  json graph;
  if (choice.workflowId == kDefaultTextToImageId) {
    TextToImageParams p;
    p.text = text(request, "text");
    p.seed = number<int64_t>(request, "seed");
    p.steps = number<int64_t>(request, "steps");
    p.denoise = number<double>(request, "denoise");
    p.width = number<int64_t>(request, "width");
    p.height = number<int64_t>(request, "height");
    graph = buildTextToImageGraph(p);
    out.outputNode = kDefaultImageOutputNode;
  } else if (choice.workflowId == kDefaultImageToImageId) {
    if (names.reference.empty())
      throw Error("Default Image to Image workflow requires a reference image (upload failed?).");
    ImageToImageParams p;
    p.text = text(request, "text");
    p.referenceFilename = names.reference;
    p.seed = number<int64_t>(request, "seed");
    p.steps = number<int64_t>(request, "steps");
    p.denoise = number<double>(request, "denoise");
    graph = buildImageToImageGraph(p);
    out.outputNode = kDefaultImageOutputNode;
  } else if (choice.workflowId == kStandardQwenId) {
    json values = request;
    values["sceneFilename"] = names.scene;
    values["characterFilename"] = names.character.empty() ? json() : json(names.character);
    MappedGraph built = loadStandardQwenWorkflow(values, collect);
    graph = std::move(built.workflow);
    out.outputNode = built.outputNodeId;
  } else if (choice.hasOverride) {
    graph = request["workflowOverride"];
  } else if (choice.stored) {
    json values = request;
    values["characterFilename"] = names.character;
    values["characterFilenames"] = names.character.empty() ? json::array() : json::array({names.character});
    values["sceneFilename"] = names.scene;
    values["layoutFilename"] = nullptr;
    MappedGraph built = applyWorkflowMappings(choice.stored->workflow, choice.mappings, values, collect);
    graph = std::move(built.workflow);
    out.outputNode = built.outputNodeId;
  } else {
    throw Error("未指定工作流，且已禁用默认内部流程。请在界面上选择一个工作流。");
  }
  log::debug("[ComfyUIProvider] FINAL WORKFLOW JSON START (DEBUG)\n" + graph.dump(2) +
             "\n[ComfyUIProvider] FINAL WORKFLOW JSON END");
  out.graph = std::make_shared<const json>(std::move(graph));
  return out;
}

}  // namespace comfyui_run

struct ComfyUIProvider::Run : std::enable_shared_from_this<Run> {
  Run(const ComfyUIProvider& p, json req, ComfyRunCallbacks cb, CancelToken c)
      : services(p.services_),
        client(p.client_),
        timeoutMs(p.config_.timeout && *p.config_.timeout > 0 ? *p.config_.timeout : kDefaultTimeoutMs),
        request(req.is_object() ? std::move(req) : json::object()),
        callbacks(std::move(cb)),
        cancel(std::move(c)),
        strand(net::make_strand(p.services_.executor)),
        wake(strand),
        forwardCancel(cancel.onCancel([requests = requests]() mutable { requests.cancel(); })) {}

  Services services;
  ComfyUiClient client;
  // The server has our work until the run ends: its memory is not released meanwhile.
  ComfyUiActivity::Lease onServer = ComfyUiActivity::shared().begin(client.baseUrl());
  int64_t timeoutMs;
  json request;
  ComfyRunCallbacks callbacks;
  CancelToken cancel;  // the caller's
  net::strand<net::any_io_executor> strand;
  net::steady_timer wake;  // every wait of the run; cancel() wakes it early
  // The run's requests: cancelled by the caller, and when the run ends, so a request still out
  // (a history look, a queueing that lost its race) never outlives it.
  CancelSource requests;
  std::unique_ptr<CancelToken::Callback> forwardCancel;

  const std::string clientId = newUuid();
  // Sent with the prompt: the run knows its prompt before the answer comes. A server that
  // ignores it names its own in the answer.
  const std::string proposedId = newUuid();
  std::shared_ptr<comfyui_run::ServerPrompt> serverPrompt = std::make_shared<comfyui_run::ServerPrompt>();
  bool submitStarted = false;
  bool submitDone = false;  // the queueing came back, either way
  // Messages naming another prompt that came before the answer: ours, if the server chose
  // its own id. Replayed once the answer names it, dropped otherwise.
  std::vector<json> early;
  bool ended = false;  // our prompt ended on the server (the socket or the history said so)
  bool historyRead = false;
  json refusedOutputs = json::object();  // outputs of our graph the server would not run
  bool refusalChecked = false;
  std::shared_ptr<AsyncWebSocket> socket;
  std::unique_ptr<CancelToken::Callback> cancelHook;
  bool cancelled = false;
  // Outputs with images by node id, in arrival order.
  std::vector<std::pair<std::string, json>> cache;
  std::optional<std::string> queuedId;  // what the submit answered
  // Known from the answer, or from an execution_start naming the id we asked for.
  std::optional<std::string> promptId;
  std::exception_ptr submitError;
  bool success = false;
  std::optional<std::string> errorText;
  std::shared_ptr<const json> graph = std::make_shared<const json>(json::object());
  std::optional<std::string> outputNode;
  SteadyClock::time_point lastHistory{};
  bool historyInFlight = false;
  // A video run: its graph comes in whole, its result is the clip of the prompt's history.
  bool video = false;
  std::filesystem::path videoFile;  // where the clip goes; empty: into memory
  int lostLooks = 0;  // history looks in a row that found our prompt nowhere on the server

  void say(const std::string& line) {
    log::info(line);
    if (callbacks.onLog) callbacks.onLog(line);
  }
  void warn(const std::string& line) {
    log::warn(line);
    if (callbacks.onLog) callbacks.onLog(line);
  }
  void progress(int percent) {
    if (callbacks.onProgress) callbacks.onProgress(percent);
  }
  void checkCancelled() {
    if (cancelled || cancel.cancelled()) throw CancelledError("Cancelled");
  }

  // Sleeps up to `d`; an earlier wake() ends it. Cancellation ends it with "Cancelled".
  awaitable<void> sleep(std::chrono::milliseconds d) {
    checkCancelled();
    wake.expires_after(d);
    boost::system::error_code ec;
    co_await wake.async_wait(net::redirect_error(use_awaitable, ec));
    checkCancelled();
  }
  void wakeUp() { wake.cancel(); }

  // ---- the socket -------------------------------------------------------------------------

  awaitable<void> openSocket() {
    const std::string url = client.progressSocketUrl(clientId);
    socket = AsyncWebSocket::create(strand);
    auto self = shared_from_this();
    // Lambdas and other temporaries stay out of co_await expressions (GCC 12 destroys them twice).
    auto initiation = [self, url](auto handler) {
      auto shared = std::make_shared<decltype(handler)>(std::move(handler));
      self->socket->connect(url, self->services.timing.socketConnect,
                            [shared](std::string e) { (*shared)(std::move(e)); });
    };
    std::string error = co_await net::async_initiate<const net::use_awaitable_t<>&, void(std::string)>(
        std::move(initiation), use_awaitable);
    if (!error.empty()) {
      socket.reset();
      warn("[ComfyUIProvider] WebSocket 连接失败，将依赖 History 轮询: " + error);
      co_return;
    }
    say("[连接] WebSocket 已连接，准备监听进度...");
    // Binary frames (previews) are dropped by the socket as they arrive.
    socket->readAll([self](std::string message) { self->onMessage(message); },
                    [self](std::string why) {
                      if (!why.empty()) log::warn("[ComfyUIProvider] WebSocket 已断开: " + why);
                    });
  }

  bool isOurs(const std::string& id) const { return id == (queuedId ? *queuedId : proposedId); }

  void onMessage(const std::string& raw) {
    json message;
    try {
      message = json::parse(raw);
    } catch (const std::exception& e) {
      log::warn(std::string("[ComfyUIProvider] WebSocket 消息错误: ") + e.what());
      return;
    }
    if (!message.is_object()) return;
    const json data = message.value("data", json::object());
    if (!data.is_object()) return;
    // Every message of a prompt names it; another prompt's (an interruption the server sends
    // to every socket, or everything of a prompt queued without a client id) is not ours.
    const std::string id = text(data, "prompt_id");
    if (!id.empty() && !isOurs(id)) {
      if (!queuedId && early.size() < kEarlyMessages) early.push_back(std::move(message));
      return;
    }
    handle(text(message, "type"), data, !id.empty());
  }

  // `named`: the message names our prompt. Unnamed messages only show progress (the current
  // node is sent without a name to a socket that reconnects mid-run).
  void handle(const std::string& type, const json& data, bool named) {
    if (type == "progress") {
      const double max = data.value("max", 0.0);
      if (max > 0) progress(static_cast<int>(std::lround(data.value("value", 0.0) / max * 100)));
    } else if (type == "executing") {
      auto node = data.find("node");
      if (node == data.end() || node->is_null()) {
        if (!named) return;
        log::info("[ComfyUIProvider] 执行结束 (节点为空/流程完成).");
        say("[流程] 所有节点执行完毕");
        ended = true;
        wakeUp();
      } else if (node->is_string() && graph->contains(node->get<std::string>())) {
        const json& n = (*graph)[node->get<std::string>()];
        std::string title;
        if (n.contains("_meta") && n["_meta"].is_object()) title = text(n["_meta"], "title");
        if (title.empty()) title = text(n, "class_type");
        say("[执行] 节点 " + node->get<std::string>() + ": " + title);
      }
    } else if (!named) {
      return;
    } else if (type == "execution_start") {
      progress(1);
      if (!promptId) {
        promptId = text(data, "prompt_id");
        wakeUp();
      }
    } else if (type == "executed") {
      const std::string node = data.contains("node") && data["node"].is_string() ? data["node"].get<std::string>() : "";
      const json output = data.value("output", json());
      // The result is chosen when the prompt has ended, so an error reported after a picture
      // still wins, and a preview never stands in for the saved picture still being made.
      if (output.is_object() && output.contains("images")) {
        remember(node, output);
      } else {
        log::warn("[ComfyUIProvider] 节点 " + node + " 输出无效或无图片");
      }
    } else if (type == "execution_success") {
      success = true;
      // A video run reads the history once the prompt has ended; the server writes the entry
      // just after this message, before its closing `executing` (which ends the run).
      if (!video) ended = true;
      wakeUp();
      const std::string finished = text(data, "prompt_id");
      const std::string queued = queuedId.value_or(promptId.value_or(""));
      if (finished != queued) {
        log::warn("[ComfyUIProvider] ⚠️ ID不匹配警告: API返回ID=" + queued + ", WS完成ID=" + finished);
      } else {
        log::info("[ComfyUIProvider] ✅ ID匹配确认: " + finished);
      }
    } else if (type == "execution_error") {
      errorText = video ? videoExecutionErrorText(data) : executionErrorText(data);
      ended = true;
      wakeUp();
    } else if (type == "execution_interrupted") {
      errorText = "Execution Interrupted";
      ended = true;
      wakeUp();
    }
    // Every other type (status, execution_cached, progress_state, feature_flags, a monitor's
    // crystools.monitor, whatever newer servers add) is not this run's business.
  }

  // The answer names our prompt: messages that came before it under that id are ours.
  void answered(const std::string& id) {
    queuedId = id;
    if (!promptId) promptId = id;
    std::vector<json> waiting = std::exchange(early, {});
    if (id == proposedId) return;
    for (const json& message : waiting) {
      const json data = message.value("data", json::object());
      if (text(data, "prompt_id") == id) handle(text(message, "type"), data, true);
    }
  }

  void remember(const std::string& node, const json& output) {
    for (auto& [id, cached] : cache) {
      if (id == node) {
        cached = output;
        return;
      }
    }
    cache.emplace_back(node, output);
  }

  const json* cached(const std::string& node) const {
    for (const auto& [id, output] : cache)
      if (id == node) return &output;
    return nullptr;
  }

  // ---- cancellation -----------------------------------------------------------------------

  void hookCancel() {
    std::weak_ptr<Run> weak = shared_from_this();
    cancelHook = cancel.onCancel([weak] {
      auto self = weak.lock();
      if (!self) return;
      net::post(self->strand, [self] { self->onCancel(); });
    });
  }

  void onCancel() {
    if (cancelled) return;
    cancelled = true;
    if (socket) {
      socket->close();
      log::info("[ComfyUIProvider] WebSocket 因取消而关闭");
    }
    wakeUp();
    if (submitStarted) giveUpPrompt();
  }

  // The server stops our prompt (running or waiting); the run does not wait for it. The
  // requests are not the run's (those are cancelled by now); the client's stall limit bounds
  // them.
  void giveUpPrompt() {
    services.pool.post([client = client, id = clientId, server = serverPrompt] {
      if (server->wantStop()) comfyui_run::stopOnServer(client, id, server->id);
    });
  }

  // ---- the run ----------------------------------------------------------------------------

  awaitable<std::string> upload(const json& source, const char* prefix) {
    checkCancelled();
    const std::string name = uploadName(prefix);
    const FileScope* scope = services.scope;
    auto job = [source, name, scope, client = client, token = requests.token()] {
      const std::string bytes = base64ToBlob(source, scope, token);
      return client.uploadImage(bytes, name, token);
    };
    std::string stored = co_await offload(services.pool, std::move(job));
    co_return stored;
  }

  awaitable<ComfyImageResult> run() {
    // Choosing the graph.
    std::string workflowId = text(request, "workflowId");
    const bool hasOverride = request.contains("workflowOverride") && request["workflowOverride"].is_object();
    if ((workflowId.empty() || workflowId == "default") && !hasOverride) {
      if (has(request, "referenceImage")) {
        workflowId = kDefaultImageToImageId;
        log::info("[ComfyUIProvider] 检测到参考图，自动应用默认图生图工作流 (Default Image to Image)...");
      } else {
        workflowId = kDefaultTextToImageId;
        log::info("[ComfyUIProvider] 未指定工作流或使用默认值，自动应用默认文生图工作流 (Default Text to Image)...");
      }
    }
    comfyui_run::GraphChoice choice;
    choice.hasOverride = hasOverride;
    std::optional<MappedWorkflow>& stored = choice.stored;
    if (!workflowId.empty() && workflowId != kDefaultTextToImageId &&
        workflowId != kDefaultImageToImageId && workflowId != kStandardQwenId && services.findWorkflow) {
      auto job = [find = services.findWorkflow, workflowId] { return find(workflowId); };
      stored = co_await offload(services.pool, std::move(job));
    }
    if (stored && stored->mappings) choice.mappings = *stored->mappings;
    const std::vector<WorkflowMapping>& mappings = choice.mappings;
    if (workflowId == kStandardQwenId) {
      log::info("[ComfyUIProvider] 使用标准Qwen工作流 (Hardcoded Mode)");
    } else if (stored) {
      log::info("[ComfyUIProvider] 当前使用工作流: " + stored->name);
      if (std::any_of(mappings.begin(), mappings.end(), [](const WorkflowMapping& m) {
            return m.pinId == "scene_image" || m.pinId == "image_2";
          }))
        log::info("[ComfyUIProvider] 检测到双节点映射 (Dual Node)。将在上传阶段跳过 Layout 合成图以节省资源。");
    } else if (hasOverride) {
      log::info("[ComfyUIProvider] 使用重写工作流 (Override)");
    } else if (workflowId != kDefaultTextToImageId && workflowId != kDefaultImageToImageId) {
      log::info("[ComfyUIProvider] 未指定工作流ID，将使用默认内部流程。");
    }

    say("[任务开始] 工作流: " + (workflowId.empty() ? std::string("默认/内部工作流") : workflowId));
    say("[参数] 提示词: " + text(request, "text"));
    say("[参数] 随机种子: " + shown(request, "seed", "随机"));
    say("[参数] 迭代步数: " + shown(request, "steps", "默认"));
    say("[参数] 重绘幅度: " + shown(request, "denoise", "默认"));
    say("[参数] 宽x高: " + shown(request, "width", "0") + "x" + shown(request, "height", "0") +
        ", Batch: " + shown(request, "batch_size", "1"));
    for (const auto& [key, label] : {std::pair{"layoutBase64", "布局图"}, std::pair{"characterBase64", "角色图"},
                                     std::pair{"sceneBase64", "场景图"}}) {
      if (has(request, key))
        say(std::string("[资源] 包含") + label + " (Length: " + std::to_string(text(request, key).size()) + ")");
    }

    // The socket first, so no early message is missed.
    co_await openSocket();
    hookCancel();

    comfyui_run::UploadedNames names;
    std::string& sceneName = names.scene;
    std::string& characterName = names.character;
    std::string& referenceName = names.reference;
    try {
      if (has(request, "sceneBase64")) {
        say("[上传] 正在上传场景图...");
        const json source = request["sceneBase64"];
        sceneName = co_await upload(source, "scene");
        say("[上传] 场景图上传完成: " + sceneName);
      }
      if (has(request, "characterBase64")) {
        say("[上传] 正在上传角色图...");
        const json source = request["characterBase64"];
        characterName = co_await upload(source, "char_layer");
        say("[上传] 角色图上传完成: " + characterName);
      }
      if (has(request, "referenceImage")) {
        say("[上传] 正在上传参考图...");
        const json source = request["referenceImage"];
        referenceName = co_await upload(source, "ref");
        say("[上传] 参考图上传完成: " + referenceName);
      }
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      log::error(std::string("[ComfyUIProvider] 图片上传过程中发生错误: ") + e.what());
      throw;
    }
    checkCancelled();
    if (has(request, "characterBase64") && characterName.empty())
      throw Error("[ComfyUIProvider] Critical Error: Character image upload failed. Cannot proceed with generation.");

    // Building the graph.
    choice.workflowId = workflowId;
    auto build = [request = request, choice = std::move(choice), names] { return comfyui_run::buildGraph(request, choice, names); };
    comfyui_run::BuiltGraph built = co_await offload(services.pool, std::move(build));
    graph = std::move(built.graph);
    outputNode = std::move(built.outputNode);
    if (callbacks.onLog)
      for (const std::string& line : built.lines) callbacks.onLog(line);

    co_await queue();
    ComfyImageResult result = co_await waitForOutput();
    co_return result;
  }

  // Races the submit answer, the socket's first execution_start and the time limit.
  awaitable<void> queue() {
    checkCancelled();
    auto self = shared_from_this();
    submitStarted = true;
    // Not cancelled with the run: a cancel waits for the answer to stop the prompt it names.
    services.pool.post([self, client = client, id = clientId, proposed = proposedId, g = graph,
                        server = serverPrompt] {
      std::optional<ComfyUiQueued> answer;
      std::exception_ptr error;
      try {
        answer = client.submitPrompt(id, *g, {}, proposed);
      } catch (...) {
        error = std::current_exception();
      }
      if (server->answer(answer ? answer->promptId : std::string()))
        comfyui_run::stopOnServer(client, id, server->id);
      net::post(self->strand, [self, answer, error] {
        self->submitDone = true;
        if (answer) {
          self->answered(answer->promptId);
          self->refusedOutputs = answer->nodeErrors;
        } else if (!self->promptId) {
          self->submitError = error;
        }
        self->wakeUp();
      });
    });
    const auto deadline = SteadyClock::now() + services.timing.queueLimit;
    try {
      while (!promptId) {
        if (submitError) std::rethrow_exception(submitError);
        const auto left = deadline - SteadyClock::now();
        if (left <= SteadyClock::duration::zero()) throw Error("请求任务ID超时 (Prompt Request Timeout)");
        const auto nap = std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1);
        co_await sleep(nap);
      }
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      log::error(std::string("[ComfyUIProvider] 任务提交失败或超时: ") + e.what());
      throw;
    }
    log::info("[ComfyUIProvider] 任务已提交: " + *promptId);
  }

  // The server took the prompt but not all of its outputs: fine unless it refused ours.
  void checkRefusedOutputs() {
    if (refusalChecked || refusedOutputs.empty()) return;
    refusalChecked = true;
    const std::string why = describePromptRefusal(json{{"node_errors", refusedOutputs}});
    warn("[ComfyUIProvider] 服务器未执行部分输出节点: " + why);
    if (outputNode && refusesOutput(refusedOutputs, *outputNode)) {
      giveUpPrompt();
      throw Error("Prompt submission failed: " + why);
    }
  }

  awaitable<ComfyImageResult> waitForOutput() {
    const auto start = SteadyClock::now();
    const auto limit = std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (cancelled || cancel.cancelled()) {
        log::info("[ComfyUIProvider] 任务已取消，停止轮询。");
        throw CancelledError("Cancelled");
      }
      if (errorText) throw Error(*errorText);
      if (queuedId) checkRefusedOutputs();
      // The answer to the queueing may say the server refused our output: it is in before the
      // result is chosen (it comes long before the end, save for a prompt the server had cached).
      if (ended && submitDone) {
        ComfyImageResult result = co_await resultOfEndedPrompt();
        co_return result;
      }
      const auto left = limit - (SteadyClock::now() - start);
      if (left <= SteadyClock::duration::zero()) throw Error("生成超时 (" + std::to_string(timeoutMs) + "ms)");
      const auto nap = std::min(services.timing.pass,
                                std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1));
      co_await sleep(nap);
      askHistory();
    }
  }

  // The picture of our ended prompt: its output node's (the mapped output, or the built-in
  // graph's); else a saved picture (node "9", node "60", then numeric ids ascending, then the
  // others as they came); previews only when nothing was saved.
  std::optional<std::string> chooseOutput() const {
    if (outputNode) {
      const json* designated = cached(*outputNode);
      if (designated && hasImages(*designated)) return outputNode;
    }
    std::vector<std::string> order = {"9", "60"};
    std::vector<std::pair<long long, std::string>> numeric;
    for (const auto& [id, output] : cache)
      if (isNumericNodeId(id)) numeric.emplace_back(std::stoll(id), id);
    std::sort(numeric.begin(), numeric.end());
    for (const auto& [n, id] : numeric) order.push_back(id);
    for (const auto& [id, output] : cache)
      if (!isNumericNodeId(id)) order.push_back(id);
    for (bool saved : {true, false}) {
      for (const std::string& id : order) {
        const json* output = cached(id);
        if (output && (saved ? savesImages(*output) : hasImages(*output))) return id;
      }
    }
    return std::nullopt;
  }

  awaitable<ComfyImageResult> resultOfEndedPrompt() {
    std::optional<std::string> chosen = chooseOutput();
    if (!chosen && !historyRead && promptId) {
      // The socket saw the end but no picture: the history has the last word. The server
      // writes it a moment after the end, so an empty answer is asked again.
      historyRead = true;
      auto job = [client = client, id = *promptId, retry = services.timing.historyAfterEnd, token = requests.token()] {
        return client.finishedHistory(id, token, retry);
      };
      std::optional<json> entry;
      try {
        entry = co_await offload(services.pool, std::move(job));
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception& e) {
        log::warn(std::string("[ComfyUIProvider] History 请求失败: ") + e.what());
      }
      checkCancelled();
      if (entry) takeHistoryEntry(*entry);
      if (errorText) throw Error(*errorText);
      chosen = chooseOutput();
    }
    if (!chosen) {
      std::string why = kNoPicture;
      if (!refusedOutputs.empty())
        why += " (" + describePromptRefusal(json{{"node_errors", refusedOutputs}}) + ")";
      throw Error(why);
    }
    outputNode = chosen;
    const json image = (*cached(*chosen))["images"][0];
    ComfyImageResult result = co_await download(image);
    co_return result;
  }

  // A history entry exists once the prompt has ended: its outputs, and how it ended.
  void takeHistoryEntry(const json& entry) {
    if (!entry.is_object()) return;
    const json outputs = entry.value("outputs", json::object());
    if (outputs.is_object())
      for (const auto& [node, output] : outputs.items())
        if (output.is_object() && hasImages(output)) remember(node, output);
    const json status = entry.value("status", json::object());
    if (video && status.is_object() && !errorText) {
      const json messages = status.value("messages", json::array());
      if (isInterruption(messages) && !reportsExecutionError(messages))
        errorText = "Execution Interrupted";
      else if (textMember(status, "status_str") == "error" || reportsExecutionError(messages))
        errorText = "ComfyUI Execution Error (Polling): " + formatComfyUiError(messages);
    } else if (status.is_object() && textMember(status, "status_str") == "error" && !errorText) {
      errorText = historyErrorText(status);
    }
    ended = true;
  }

  void askHistory() {
    const auto every = video ? services.timing.videoPoll : services.timing.historyEvery;
    if (SteadyClock::now() - lastHistory <= every || historyInFlight || ended || !promptId) return;
    lastHistory = SteadyClock::now();
    historyInFlight = true;
    auto self = shared_from_this();
    services.pool.post([self, client = client, id = *promptId, token = requests.token(), video = video] {
      json answer;
      std::string failure;
      // A video run also asks whether the server still has the prompt at all: a restarted
      // server has neither its queue nor its history.
      std::optional<bool> known;
      try {
        answer = client.history(id, token);
        if (video && answer.is_object() && !answer.contains(id)) {
          const ComfyUiQueue queue = client.queue(token);
          known = std::find(queue.running.begin(), queue.running.end(), id) != queue.running.end() ||
                  std::find(queue.pending.begin(), queue.pending.end(), id) != queue.pending.end();
        }
      } catch (const std::exception& e) {
        failure = e.what();
      }
      net::post(self->strand, [self, answer = std::move(answer), failure, id, known] {
        self->historyInFlight = false;
        if (!failure.empty()) {
          log::warn("[ComfyUIProvider] History 请求失败: " + failure);
          return;
        }
        if (known) self->lostLooks = *known ? 0 : self->lostLooks + 1;
        if (known && self->lostLooks >= self->services.timing.lostLooks && !self->ended) {
          log::warn("[ComfyUIProvider] 服务器上已找不到任务 (队列和历史中都没有): " + id);
          self->errorText = kHistoryLost;
          self->wakeUp();
          return;
        }
        if (answer.is_object() && answer.empty()) {
          // A clip takes minutes: its run asks every few seconds, and says so only in the debug log.
          if (self->video) log::debug("[ComfyUIProvider] History 为空。任务仍在队列中或正在执行。");
          else log::info("[ComfyUIProvider] History 为空。任务可能仍在队列中或已丢失。");
          return;
        }
        if (!answer.is_object() || !answer.contains(id) || !answer[id].is_object()) return;
        self->takeHistoryEntry(answer[id]);
        self->wakeUp();
      });
    });
  }

  // The first output picture, three tries in turn: plain, then limited to 30 s, then with
  // caches bypassed and limited to 15 s; the last failure is the run's.
  awaitable<ComfyImageResult> download(const json& image) {
    const ComfyUiFile file = ComfyUiFile::from(image);
    const ComfyTiming timing = services.timing;
    using Attempt = std::function<ComfyUiDownload(const ComfyUiClient&, const CancelToken&)>;
    const std::vector<Attempt> attempts = {
        [file](const ComfyUiClient& c, const CancelToken& token) { return c.view(file, {}, token); },
        [file, timing](const ComfyUiClient& c, const CancelToken& token) {
          return c.view(file, {.timeout = timing.directDownload}, token);
        },
        [file, timing](const ComfyUiClient& c, const CancelToken& token) {
          try {
            return c.view(file, {.timeout = timing.lastDownload, .fresh = true}, token);
          } catch (const ComfyUiRefusal& e) {
            throw Error("原生下载失败: " + std::to_string(e.status()));
          } catch (const TransferError& e) {
            if (e.failure() == TransferFailure::timedOut || e.failure() == TransferFailure::stalled)
              throw Error("原生下载超时 (Native Image Download Timeout)");
            throw;
          }
        },
    };
    std::exception_ptr last;
    for (const Attempt& attempt : attempts) {
      checkCancelled();
      try {
        auto job = [attempt, client = client, token = requests.token()] { return attempt(client, token); };
        ComfyUiDownload got = co_await offload(services.pool, std::move(job));
        ComfyImageResult result;
        result.blob = std::move(got.bytes);
        result.mimeType = std::move(got.mimeType);
        for (const char* node : {"89:65", "433:3"}) {
          const json& g = *graph;
          if (g.contains(node) && g[node].is_object() && g[node].contains("inputs") &&
              g[node]["inputs"].is_object() && g[node]["inputs"].contains("seed")) {
            result.seed = g[node]["inputs"]["seed"];
            break;
          }
        }
        if (!result.seed && request.contains("seed") && !request["seed"].is_null()) result.seed = request["seed"];
        co_return result;
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception& e) {
        log::warn(std::string("[ComfyUIProvider] 下载失败，尝试下一种方式: ") + e.what());
        last = std::current_exception();
      }
    }
    log::error("[ComfyUIProvider] (History) 所有下载方式均失败");
    std::rethrow_exception(last);
  }

  // ---- a video run ----------------------------------------------------------------------

  awaitable<ComfyVideoResult> runVideo() {
    say("[任务开始] 视频工作流, 节点数: " + std::to_string(graph->size()));
    co_await openSocket();
    hookCancel();
    checkCancelled();
    co_await queue();
    for (;;) {
      if (cancelled || cancel.cancelled()) {
        log::info("[ComfyUIProvider] 任务已取消，停止轮询。");
        throw CancelledError("Cancelled");
      }
      if (errorText) throw Error(*errorText);
      if (ended && submitDone) break;
      co_await sleep(services.timing.pass);
      askHistory();
    }
    ComfyVideoResult result = co_await videoOfEndedPrompt();
    co_return result;
  }

  awaitable<ComfyVideoResult> videoOfEndedPrompt() {
    // The history has the last word on what the prompt left; the server writes it a moment
    // after the end, so an empty answer is asked again.
    auto job = [client = client, id = promptId.value_or(""), retry = services.timing.historyAfterEnd,
                token = requests.token()] { return client.finishedHistory(id, token, retry); };
    std::optional<json> entry;
    try {
      entry = co_await offload(services.pool, std::move(job));
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      log::error(std::string("[ComfyUIProvider] History 请求失败: ") + e.what());
      checkCancelled();
      throw Error("Failed to fetch task history after completion");
    }
    checkCancelled();
    if (!entry) throw Error(kHistoryLost);
    takeHistoryEntry(*entry);
    if (errorText) throw Error(*errorText);
    const std::optional<ComfyUiVideoOutput> output = findVideoOutput(*entry);
    if (!output) throw Error("ComfyUI finished but no video output found.");
    say("[下载] 正在下载视频: " + output->file.filename);
    auto fetch = [client = client, file = output->file, path = videoFile, token = requests.token()] {
      ComfyVideoResult got;
      got.file = file;
      if (path.empty()) {
        ComfyUiDownload d = client.view(file, {}, token);
        got.bytes = std::move(d.bytes);
        got.mimeType = std::move(d.mimeType);
      } else {
        got.mimeType = client.viewToFile(file, path, {}, token);
      }
      return got;
    };
    ComfyVideoResult result;
    try {
      result = co_await offload(services.pool, std::move(fetch));
    } catch (const ComfyUiRefusal& e) {
      throw Error("Failed to fetch video from ComfyUI: " + statusText(e.status()));
    }
    std::error_code ec;
    const uint64_t size = videoFile.empty() ? result.bytes.size() : std::filesystem::file_size(videoFile, ec);
    if (size < 1000) {
      const std::string_view head = std::string_view(result.bytes).substr(0, 200);
      log::warn("[ComfyUIProvider] 视频文件过小 (" + std::to_string(size) + " bytes): " +
                std::string(head.substr(0, utf8CompletePrefix(head))));
    }
    co_return result;
  }

  void finish() {
    // The caller's callbacks may refer to what dies when the result is handed over; a message
    // or an answer still on its way to the strand must not reach them.
    callbacks = {};
    cancelHook.reset();
    forwardCancel.reset();
    requests.cancel();
    if (socket) socket->close();
    wake.cancel();
    onServer.release();
  }
};

ComfyUIProvider::ComfyUIProvider(ApiConfig config, Services services)
    : config_(std::move(config)),
      services_(std::move(services)),
      client_(config_.baseUrl.empty() ? kDefaultServer : config_.baseUrl, {services_.timing.stall}) {}

void ComfyUIProvider::generateImageAsync(json request, ComfyRunCallbacks callbacks, CancelToken cancel,
                                         Done done) {
  auto run = std::make_shared<Run>(*this, std::move(request), std::move(callbacks), std::move(cancel));
  net::co_spawn(run->strand, run->run(),
                [run, done = std::move(done)](std::exception_ptr error, ComfyImageResult result) {
                  run->finish();
                  if (error) {
                    try {
                      std::rethrow_exception(error);
                    } catch (const CancelledError&) {
                    } catch (const std::exception& e) {
                      log::error(std::string("[ComfyUIProvider] 生成过程出错: ") + e.what());
                    }
                  }
                  if (done) done(error, std::move(result));
                });
}

void ComfyUIProvider::generateVideoAsync(ComfyVideoRequest request, ComfyRunCallbacks callbacks, CancelToken cancel,
                                         VideoDone done) {
  auto run = std::make_shared<Run>(*this, json::object(), std::move(callbacks), std::move(cancel));
  run->video = true;
  run->videoFile = std::move(request.saveTo);
  run->graph = std::make_shared<const json>(std::move(request.graph));
  net::co_spawn(run->strand, run->runVideo(),
                [run, done = std::move(done)](std::exception_ptr error, ComfyVideoResult result) {
                  run->finish();
                  if (error) {
                    try {
                      std::rethrow_exception(error);
                    } catch (const CancelledError&) {
                      log::info("[ComfyUI] Task cancelled.");
                    } catch (const std::exception& e) {
                      log::error(std::string("ComfyUI Video Generation Failed: ") + e.what());
                    }
                  }
                  if (done) done(error, std::move(result));
                });
}

ComfyVideoResult ComfyUIProvider::generateVideo(ComfyVideoRequest request, ComfyRunCallbacks callbacks,
                                                const CancelToken& cancel) {
  auto promise = std::make_shared<std::promise<ComfyVideoResult>>();
  auto future = promise->get_future();
  generateVideoAsync(std::move(request), std::move(callbacks), cancel,
                     [promise](std::exception_ptr error, ComfyVideoResult result) {
                       if (error) promise->set_exception(error);
                       else promise->set_value(std::move(result));
                     });
  return future.get();
}

ComfyImageResult ComfyUIProvider::generateImage(const json& request, ComfyRunCallbacks callbacks,
                                                const CancelToken& cancel) {
  auto promise = std::make_shared<std::promise<ComfyImageResult>>();
  auto future = promise->get_future();
  generateImageAsync(request, std::move(callbacks), cancel,
                     [promise](std::exception_ptr error, ComfyImageResult result) {
                       if (error) promise->set_exception(error);
                       else promise->set_value(std::move(result));
                     });
  return future.get();
}

}  // namespace tavrin

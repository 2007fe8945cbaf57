/*
 * Generates one line of speech on a ComfyUI server. generateDialogueAudio uploads the character's
 * reference recording when the graph needs one, then builds either the built-in speech graph or
 * the user's workflow with its pins filled, and submits it. It then polls the server's history and
 * queue until the audio appears, the run fails, the prompt is lost or its running time passes the
 * limit. The finished file is downloaded, checked through a scratch file and saved into the
 * project's media. AudioServerMemory is shared between calls and remembers, per server, which
 * references were uploaded and how the emotion node names its inputs, so each is asked for once.
 */
#include "core/pipeline/audio_generation.h"

#include "core/comfyui/comfyui_activity.h"

#include <fmt/format.h>

#include <algorithm>
#include <random>

#include "core/assets/media_registry.h"
#include "core/base/ascii.h"
#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/file_scope.h"
#include "core/base/json_fields.h"
#include "core/base/local_media_url.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_client.h"
#include "core/media/media_probe.h"
#include "core/net/http_client.h"
#include "core/net/status_text.h"

namespace tavrin {

namespace {

// Used when the configured endpoint has an empty base URL.
constexpr const char* kDefaultBaseUrl = "http://127.0.0.1:8188";
constexpr const char* kHistoryLost = "Task history not found";
// History looks in a row that find our prompt nowhere on the server before the line fails.
constexpr int kLostLooks = 3;
// The position of a pin here is the index of its weight in EmotionValues: filledAudioWorkflow uses
// it that way, and it follows the same order as defaultEmotionInputNames.
constexpr std::array<const char*, 8> kEmotionPins = {"emotion_happy", "emotion_angry", "emotion_sad",
                                                     "emotion_fear",  "emotion_hate",  "emotion_low",
                                                     "emotion_surprise", "emotion_neutral"};

// The seed lies in 0..999,999,999 inclusive; each thread seeds its own engine once, so threads
// never share one.
int64_t randomSpeechSeed() {
  static thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<int64_t>(0, 999'999'999)(engine);
}

// Only the text is lowered, so `ending` must be given in lower case: "VOICE.WAV" matches ".wav".
bool endsWith(const std::string& text, std::string_view ending) {
  return asciiLower(text).ends_with(ending);
}

// Both separators count: "a\\b/c.flac" gives "c.flac", and a name with neither is returned whole.
std::string lastPathPart(const std::string& name) {
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

struct Recording {
  std::string bytes;
  std::string mimeType;
};

// The reference recording's bytes, wherever its address points.
Recording readRecording(const std::string& address, const FileScope* scope, const CancelToken& cancel) {
  // Local addresses are checked against the scope when one is given; with no scope nothing is
  // checked. An unknown extension is sent as audio/mpeg.
  if (address.starts_with("http://asset.localhost/") || address.starts_with("/")) {
    const std::filesystem::path path = pathFromLocalMediaUrl(address);
    if (scope && !scope->allows(path)) throw Error("不允许读取该文件: " + path.string());
    std::string mime = "audio/mpeg";
    if (endsWith(path.string(), ".wav")) mime = "audio/wav";
    else if (endsWith(path.string(), ".ogg")) mime = "audio/ogg";
    else if (endsWith(path.string(), ".m4a")) mime = "audio/mp4";
    else if (endsWith(path.string(), ".aac")) mime = "audio/aac";
    else if (endsWith(path.string(), ".flac")) mime = "audio/flac";
    return {readFile(path), mime};
  }
  // For a remote file the extension decides first, then the server's content type, which may be
  // empty; uploadReference then falls back to audio/wav.
  if (address.starts_with("http://") || address.starts_with("https://")) {
    HttpRequest request;
    request.url = address;
    request.stallLimit = std::chrono::seconds(30);
    HttpResponse response = HttpClient::send(request, cancel);
    if (!response.ok()) throw Error("Fetch 失败: " + statusText(response.status));
    std::string mime = endsWith(address, ".wav") ? "audio/wav" : endsWith(address, ".mp3") ? "audio/mpeg" : "";
    if (mime.empty()) mime = response.contentType();
    return {std::move(response.body), mime};
  }
  // For "data:audio/ogg;base64,..." the header is "audio/ogg;base64" and the type is "audio/ogg".
  // The payload after the comma is always base64-decoded.
  if (address.starts_with("data:")) {
    const size_t comma = address.find(',');
    if (comma == std::string::npos) throw Error("无效的音频数据");
    const std::string header = address.substr(5, comma - 5);
    const std::string mime = header.substr(0, header.find(';'));
    return {base64Decode(std::string_view(address).substr(comma + 1)), mime};
  }
  // A blob address exists only inside the browser, so it cannot be read here.
  if (address.starts_with("blob:")) throw Error("无法读取浏览器内的临时音频地址");
  // Any other address is taken as bare base64 of a wav recording.
  return {base64Decode(address), "audio/wav"};
}

// The upload's file extension; any type not listed becomes wav.
std::string extensionFor(const std::string& mime) {
  if (mime == "audio/mpeg" || mime == "audio/mp3") return "mp3";
  if (mime == "audio/ogg") return "ogg";
  if (mime == "audio/flac") return "flac";
  if (mime == "audio/aac" || mime == "audio/mp4") return "m4a";
  return "wav";
}

int64_t nowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The server's name of the uploaded reference, uploading it unless this server has it already.
std::string uploadReference(const ComfyUiClient& client, const std::string& address, const AudioServices& services,
                            const CancelToken& cancel) {
  // The cache is keyed by server and address, so the same recording is uploaded again to another
  // server.
  if (auto cached = services.memory.uploadedReference(client.baseUrl(), address)) {
    log::info("[AudioCache] 检测到缓存音频，跳过上传。使用文件名: " + *cached);
    return *cached;
  }
  try {
    Recording recording = readRecording(address, services.scope, cancel);
    // An empty type counts as wav for both the file name and the upload.
    const std::string mime = recording.mimeType.empty() ? "audio/wav" : recording.mimeType;
    const std::string filename = fmt::format("audio_ref_{}.{}", nowMillis(), extensionFor(mime));
    const std::string name = client.uploadFile(recording.bytes, filename, mime, cancel);
    log::info("[AudioGen] 参考音频上传成功: " + name);
    services.memory.rememberReference(client.baseUrl(), address, name);
    return name;
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string("参考音频上传失败: ") + e.what());
  }
}

// How this server's emotion node names its inputs, asked once per server.
EmotionInputNames serverEmotionInputs(const ComfyUiClient& client, const AudioServices& services,
                                      const CancelToken& cancel) {
  // Only a successful reading is remembered, so after a failure or a missing node the default
  // names are used and the server is asked again on the next call.
  if (auto known = services.memory.emotionInputs(client.baseUrl())) return *known;
  try {
    if (auto info = client.objectInfo(kEmotionNodeClass, cancel)) {
      const EmotionInputNames names = emotionInputNames(*info);
      services.memory.rememberEmotionInputs(client.baseUrl(), names);
      return names;
    }
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    // The prompt itself will say what is wrong with the server.
    log::warn(std::string("[AudioGen] cannot read the emotion node's inputs: ") + e.what());
  }
  return defaultEmotionInputNames();
}

// A failure to cancel is only logged, so the error the caller is about to throw, a timeout or a
// cancellation, is not replaced.
void stopOurPrompt(const ComfyUiClient& client, const std::string& clientId, const std::string& promptId) {
  try {
    client.cancelPrompt(clientId, promptId);
  } catch (const std::exception& e) {
    log::warn(std::string("[AudioGen] cannot stop the prompt on the server: ") + e.what());
  }
}

// A 503 is recognised either from the refusal's status or from "503" anywhere in the message text.
std::string submitError(const std::exception& e) {
  const std::string text = e.what();
  const auto* refusal = dynamic_cast<const ComfyUiRefusal*>(&e);
  if ((refusal && refusal->status() == 503) || text.find("503") != std::string::npos)
    return "ComfyUI 服务暂不可用 (503)。请检查服务器是否繁忙或正在重启。\n原始错误: " + text;
  return "ComfyUI 错误: " + text;
}

// The audio entry of the finished run: the output node's, else (for a workflow without an
// output pin) the first output that has audio.
std::optional<ComfyUiFile> audioOutput(const json& entry, const std::string& outputNode, bool anyOutput) {
  const json outputs = entry.value("outputs", json::object());
  if (!outputs.is_object()) return std::nullopt;
  auto firstAudio = [](const json& output) -> std::optional<ComfyUiFile> {
    if (!output.is_object()) return std::nullopt;
    auto audio = output.find("audio");
    if (audio == output.end() || !audio->is_array() || audio->empty()) return std::nullopt;
    return ComfyUiFile::from(audio->front());
  };
  // When the output node is present but has no audio yet, nothing else is searched and the poll
  // goes on.
  if (auto it = outputs.find(outputNode); it != outputs.end()) return firstAudio(*it);
  if (!anyOutput) return std::nullopt;
  // Outputs are visited in the key order of the JSON object, and the first one holding audio wins.
  for (const auto& [id, output] : outputs.items())
    if (auto file = firstAudio(output)) return file;
  return std::nullopt;
}

// The probe reads files: the download goes through a private scratch file first, so nothing
// that is not sound is ever placed in the project.
MediaProbe probeDownloaded(const std::string& bytes, const std::string& name) {
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  // A probe carrying an error makes keepResult reject the file.
  if (ec) return MediaProbe{"cannot reach the temporary folder: " + ec.message()};
  const std::string dot = name.rfind('.') == std::string::npos ? "" : name.substr(name.rfind('.'));
  // The lowered extension is kept on the scratch name: "line.FLAC" becomes
  // "tavrin-audio-<uuid>.flac".
  const std::filesystem::path scratch = dir / ("tavrin-audio-" + newUuid() + asciiLower(dot));
  MediaProbe probe;
  try {
    // A failure here is stored in the probe instead of thrown, so the scratch file is always
    // removed below.
    writeFileAtomic(scratch, bytes);
    probe = probeMedia(scratch);
  } catch (const std::exception& e) {
    probe.error = e.what();
  }
  // Removal uses the error-code form, so a file that cannot be removed never throws here.
  std::filesystem::remove(scratch, ec);
  return probe;
}

// Returns "" for other names, and the download's own type is used instead.
std::string mimeOfName(const std::string& name) {
  if (endsWith(name, ".flac")) return "audio/flac";
  if (endsWith(name, ".wav")) return "audio/wav";
  if (endsWith(name, ".mp3")) return "audio/mpeg";
  return "";
}

AudioResult keepResult(const ComfyUiClient& client, const ComfyUiFile& file, const AudioSetup& setup,
                       const AudioServices& services, const CancelToken& cancel) {
  ComfyUiDownload download;
  try {
    // A refused download becomes the fetch error carrying the status text; other exceptions pass
    // through unchanged.
    download = client.view(file, {}, cancel);
  } catch (const ComfyUiRefusal& e) {
    throw Error("Fetch 失败: " + statusText(e.status()));
  }
  const std::string name = lastPathPart(file.filename);
  std::string mime = mimeOfName(name);
  if (mime.empty()) mime = download.mimeType;
  // Only playable sound is kept; its length comes from the same reading.
  const MediaProbe probe = probeDownloaded(download.bytes, name);
  // A file that is not playable or has no audio stream is rejected before anything is saved.
  if (!probe.playable() || !probe.hasAudio) {
    log::error("[AudioGen] 计算音频时长失败: " + (probe.error.empty() ? std::string("no audio stream") : probe.error));
    throw Error("ComfyUI 返回的文件不是可播放的音频: " + name);
  }
  // Only flac and mpeg keep their own extension; every other type, ogg included, is saved as wav.
  const std::optional<std::string> extension =
      mime == "audio/flac" ? std::optional<std::string>("flac")
      : mime == "audio/mpeg" ? std::optional<std::string>("mp3")
                             : std::optional<std::string>("wav");
  const SavedMedia saved =
      services.media.saveAndRegister(setup.projectId, MediaData::bytes(std::move(download.bytes)), MediaKind::audio,
                                     name.empty() ? std::nullopt : std::optional(name), extension, cancel);
  // The length comes from the probe of the same bytes, so no second reading is needed.
  const double duration = probe.durationSeconds;
  return {saved.url, duration};
}

}  // namespace

// The names follow the same order as kEmotionPins and the emotion values: index 5 is "Low".
EmotionInputNames defaultEmotionInputNames() {
  return {"Happy", "Angry", "Sad", "Fear", "Hate", "Low", "Surprise", "Neutral"};
}

// Collects input names from every input kind of the node, then replaces each default with the
// server's spelling when the two match without regard to case. Defaults with no match stay as they
// are.
EmotionInputNames emotionInputNames(const json& nodeInfo) {
  std::vector<std::string> declared;
  const json input = nodeInfo.value("input", json::object());
  if (input.is_object())
    for (const auto& [kind, inputs] : input.items())
      if (inputs.is_object())
        for (const auto& [name, config] : inputs.items()) declared.push_back(name);
  auto find = [&](std::string_view wanted) -> std::optional<std::string> {
    for (const std::string& name : declared)
      if (asciiLower(name) == wanted) return name;
    return std::nullopt;
  };
  EmotionInputNames names = defaultEmotionInputNames();
  for (auto& name : names)
    if (auto found = find(asciiLower(name))) name = *found;
  // E6 is "low" on current nodes; older ones called the same weight "love".
  if (!find("low"))
    if (auto love = find("love")) names[5] = *love;
  return names;
}

std::optional<std::string> AudioServerMemory::uploadedReference(const std::string& server,
                                                                const std::string& address) const {
  // Every read and write of both maps holds mutex_, since one memory is shared by every
  // generation.
  std::lock_guard lock(mutex_);
  auto it = references_.find({server, address});
  return it == references_.end() ? std::nullopt : std::optional(it->second);
}

void AudioServerMemory::rememberReference(const std::string& server, const std::string& address,
                                          const std::string& name) {
  std::lock_guard lock(mutex_);
  references_[{server, address}] = name;
}

std::optional<EmotionInputNames> AudioServerMemory::emotionInputs(const std::string& server) const {
  std::lock_guard lock(mutex_);
  auto it = emotionInputs_.find(server);
  return it == emotionInputs_.end() ? std::nullopt : std::optional(it->second);
}

void AudioServerMemory::rememberEmotionInputs(const std::string& server, const EmotionInputNames& names) {
  std::lock_guard lock(mutex_);
  emotionInputs_[server] = names;
}

// After forget, the next call uploads references again and asks each server for its input names
// again.
void AudioServerMemory::forget() {
  std::lock_guard lock(mutex_);
  references_.clear();
  emotionInputs_.clear();
}

json builtInSpeechGraph(const std::string& text, const std::string& referenceName, const EmotionValues& values,
                        const EmotionInputNames& names, std::optional<int64_t> seed) {
  // The values are clamped first, and names[i] is paired with clamped[i] by position.
  const EmotionValues clamped = clampEmotion(values);
  SpeechParams params;
  params.referenceAudioFilename = referenceName;
  params.text = text;
  for (size_t i = 0; i < clamped.size(); ++i) params.emotionWeights.emplace_back(names[i], clamped[i]);
  params.seed = seed;
  return buildSpeechGraph(params);
}

// With no workflow the built-in graph is used, and it always needs a reference. A workflow without
// mappings needs none; with mappings it needs one only when a ref_audio pin exists.
bool needsReference(const std::optional<MappedWorkflow>& workflow) {
  if (!workflow) return true;
  if (!workflow->mappings) return false;
  return std::any_of(workflow->mappings->begin(), workflow->mappings->end(),
                     [](const WorkflowMapping& m) { return m.pinId == "ref_audio"; });
}

json filledAudioWorkflow(const MappedWorkflow& workflow, const AudioRequest& request, const std::string& referenceName,
                         int64_t seed) {
  // The graph is a copy; without mappings the workflow is sent exactly as given.
  json graph = workflow.workflow;
  if (!workflow.mappings) return graph;
  const EmotionValues values = clampEmotion(request.values.value_or(defaultEmotionVector()));
  for (const WorkflowMapping& m : *workflow.mappings) {
    auto node = graph.find(m.nodeId);
    // A mapping whose node is missing or not an object is skipped, and non-object inputs are
    // replaced with an empty object.
    if (node == graph.end() || !node->is_object()) continue;
    json& inputs = (*node)["inputs"];
    if (!inputs.is_object()) inputs = json::object();
    const std::string& pin = m.pinId;
    // A seed in the request beats the generated one, and a missing preset is sent as "default".
    // Pins not listed here, such as "output", leave the graph untouched.
    if (pin == "text") inputs[m.inputKey] = request.text;
    else if (pin == "ref_audio") inputs[m.inputKey] = referenceName;
    else if (pin == "seed") inputs[m.inputKey] = request.seed.value_or(seed);
    else if (pin == "emotion") inputs[m.inputKey] = request.preset.value_or("default");
    else if (auto e = std::find(kEmotionPins.begin(), kEmotionPins.end(), pin); e != kEmotionPins.end())
      inputs[m.inputKey] = values[static_cast<size_t>(e - kEmotionPins.begin())];
  }
  return graph;
}

AudioResult generateDialogueAudio(const AudioRequest& request, const AudioSetup& setup, const AudioServices& services,
                                  const CancelToken& cancel) {
  if (!setup.endpoint) throw Error("请在设置中配置 ComfyUI API");
  const ApiConfig& endpoint = *setup.endpoint;
  const ComfyUiClient client(endpoint.baseUrl.empty() ? kDefaultBaseUrl : endpoint.baseUrl,
                             ComfyUiLimits{std::chrono::seconds(30)});
  // A fresh client id for each call; together with the prompt id it lets stopOurPrompt cancel only
  // this call's prompt.
  const std::string clientId = newUuid();
  log::info(fmt::format("[AudioGen] 开始音频生成任务 ID: {}, 工作流: {}",
                        request.taskId.empty() ? "N/A" : request.taskId,
                        setup.workflow ? setup.workflow->id : "默认"));
  std::string promptId;
  // A cancelled job takes its own prompt off the server, and only that.
  auto stopIfQueued = [&] {
    if (!promptId.empty()) stopOurPrompt(client, clientId, promptId);
  };
  try {
    cancel.throwIfCancelled();
    // No reference where the graph needs one: every server refuses it, so nothing is sent.
    const bool wantsReference = needsReference(setup.workflow);
    if (wantsReference && request.characterAudioUrl.empty()) throw Error(kNeedsReferenceMessage);
    if (!wantsReference && !request.characterAudioUrl.empty())
      log::info("[AudioGen] 工作流没有参考音频输入，忽略角色的参考音频。");
    const std::string referenceName =
        wantsReference ? uploadReference(client, request.characterAudioUrl, services, cancel) : std::string();

    const int64_t seed = request.seed.value_or(randomSpeechSeed());
    json graph;
    std::string outputNode = kSpeechOutputNode;
    bool anyOutput = false;
    // In a user workflow any output with audio counts, unless an output pin names a node that is
    // in the graph; with several such pins the last one wins.
    if (setup.workflow) {
      graph = filledAudioWorkflow(*setup.workflow, request, referenceName, seed);
      anyOutput = true;
      if (setup.workflow->mappings)
        for (const WorkflowMapping& m : *setup.workflow->mappings)
          if (m.pinId == "output" && graph.contains(m.nodeId)) {
            outputNode = m.nodeId;
            anyOutput = false;
          }
    } else {
      const EmotionValues values = request.values.value_or(defaultEmotionVector());
      // The built-in graph is the only path that asks the server how its emotion node names its
      // inputs.
      graph = builtInSpeechGraph(request.text, referenceName, values, serverEmotionInputs(client, services, cancel),
                                 seed);
      log::info("[AudioGen] 发送音频生成请求，情感参数: " + emotionJson(clampEmotion(values)).dump());
    }
    cancel.throwIfCancelled();

    // While our prompt may run, the server's memory is not released under it.
    const ComfyUiActivity::Lease onServer = ComfyUiActivity::shared().begin(client.baseUrl());
    try {
      promptId = client.submitPrompt(clientId, graph, cancel).promptId;
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      throw Error(submitError(e));
    }

    // Only running time counts against the limit: a prompt waiting behind others in the
    // server's queue is not late.
    const auto limit = endpoint.timeout && *endpoint.timeout > 0 ? std::chrono::milliseconds(*endpoint.timeout)
                                                                 : services.defaultTimeout;
    std::chrono::milliseconds running{0};
    auto last = std::chrono::steady_clock::now();
    int lostLooks = 0;
    for (;;) {
      // Each poll first waits pollEvery; a false return means the job was cancelled during the
      // wait.
      if (!cancel.waitFor(services.pollEvery)) throw CancelledError("Cancelled");
      json answer;
      bool historyRead = false;
      try {
        answer = client.history(promptId, cancel);
        // A reply that is not an object counts as unread, so it neither ends the wait nor counts
        // as a lost look.
        historyRead = answer.is_object();
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception& e) {
        log::warn(std::string("[AudioGen] history read failed: ") + e.what());
      }
      const bool inHistory = historyRead && answer.contains(promptId) && answer[promptId].is_object();
      if (inHistory) {
        const json& entry = answer[promptId];
        const json status = entry.value("status", json::object());
        // A status without "completed" counts as completed; only an explicit false fails the line.
        if (status.is_object() && status.value("completed", true) == false)
          throw Error("ComfyUI 生成失败或被取消");
        // An entry in history that has no audio yet keeps the poll going.
        if (auto file = audioOutput(entry, outputNode, anyOutput)) return keepResult(client, *file, setup, services, cancel);
      }
      const auto now = std::chrono::steady_clock::now();
      bool waiting = false;
      try {
        const ComfyUiQueue queue = client.queue(cancel);
        waiting = std::find(queue.pending.begin(), queue.pending.end(), promptId) != queue.pending.end();
        const bool started = std::find(queue.running.begin(), queue.running.end(), promptId) != queue.running.end();
        // A server that restarted (or dropped our prompt) has it neither queued nor in its
        // history: after a few such looks in a row, waiting on would only run out the limit.
        if (historyRead) lostLooks = inHistory || waiting || started ? 0 : lostLooks + 1;
      } catch (const CancelledError&) {
        throw;
      } catch (const std::exception&) {
        // Unknown: count the time, so a server that stopped answering still ends the wait.
      }
      if (lostLooks >= kLostLooks) {
        log::warn("[AudioGen] 服务器上已找不到任务 (队列和历史中都没有): " + promptId);
        throw Error(kHistoryLost);
      }
      // Time counts unless the prompt is pending. With a 60000 ms limit, 20 s spent pending
      // followed by 61 s of running ends the wait only once the running time passes 60 s. A failed
      // queue read leaves waiting false, so its time counts.
      if (!waiting) running += std::chrono::duration_cast<std::chrono::milliseconds>(now - last);
      last = now;
      if (running >= limit) {
        // Our prompt is taken off the server before the timeout is reported.
        stopOurPrompt(client, clientId, promptId);
        throw Error("音频生成超时");
      }
    }
  } catch (const CancelledError&) {
    // Any cancellation, whether from a wait or from a call, stops our prompt and is rethrown as a
    // plain CancelledError.
    stopIfQueued();
    log::info("[AudioGen] 任务 " + request.taskId + " 已取消.");
    throw CancelledError("Cancelled");
  } catch (const std::exception& e) {
    // A failure while cancellation is pending, such as a request cut short by it, is reported as a
    // cancellation.
    if (cancel.cancelled()) {
      stopIfQueued();
      log::info("[AudioGen] 任务 " + request.taskId + " 已取消.");
      throw CancelledError("Cancelled");
    }
    log::error(std::string("[AudioGen] 音频生成失败: ") + e.what());
    // Other failures are logged and rethrown unchanged, keeping their own type and message.
    throw;
  }
}

}  // namespace tavrin

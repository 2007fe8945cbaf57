/*
 * Runs one video job through a relay service. Each frame PNG is uploaded to the image host, and a
 * create request sends the model, the prompt and the hosted frame addresses. The returned job id
 * is then queried on a fixed interval until the relay reports success or failure, or the time
 * limit passes. Only the create and query requests carry the endpoint's bearer key. Every wait and
 * request uses the single cancel token from TaskControl. Any failure that surfaces once that token
 * is cancelled is rethrown as CancelledError.
 */
#include "core/pipeline/video_relay.h"

#include <fmt/format.h>

#include "core/base/ascii.h"
#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/url_codec.h"
#include "core/base/utf8.h"
#include "core/net/http_client.h"
#include "core/tasks/task_control.h"
#include "core/tasks/task_manager.h"

namespace tavrin {

namespace {

using ordered_json = nlohmann::ordered_json;
using std::chrono::milliseconds;

// Creating the job may take a minute, and each single query half a minute. Neither limit is the
// whole job's limit, which awaitRelayClip computes.
constexpr milliseconds kRelayCreateLimit{60000};
constexpr milliseconds kRelayQueryLimit{30000};
// Bodies and addresses quoted in error messages are cut to this many UTF-8 characters, with "..."
// appended when cut.
constexpr size_t kRelayShownChars = 500;

// onStep is optional; a job without it simply reports no steps.
void relayStep(const VideoRouteContext& job, const std::string& text) {
  if (job.onStep) job.onStep(text);
}

std::string relayBodyShown(const std::string& text) {
  const std::string_view head = utf8Head(text, kRelayShownChars);
  return head.size() < text.size() ? std::string(head) + "..." : text;
}

// Content-Type and Accept are always sent. Authorization is sent only when the endpoint has a key,
// so a keyless endpoint sends no such header at all.
HttpHeaders relayHeaders(const ApiConfig& endpoint) {
  HttpHeaders headers{{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  if (!endpoint.apiKey.empty()) headers.emplace_back("Authorization", "Bearer " + endpoint.apiKey);
  return headers;
}

// Cancellation is rethrown unchanged so the caller can tell it apart. Any other upload failure
// becomes an Error whose message is `failure` followed by the cause.
std::string uploadRelayFrame(const VideoRouteContext& job, const std::string& png, const char* failure, const CancelToken& cancel) {
  try {
    return job.services.imageHost.uploadImage(ImageFile{"image.png", "image/png", png}, cancel);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    throw Error(std::string(failure) + e.what());
  }
}

// Reads the id leniently. A body that is not a JSON object, a missing id, or an id of another type
// all give "", which the caller turns into an error. A string id is trimmed, and an integer id
// such as 42 is dumped as "42".
std::string relayJobId(const std::string& body) {
  const json answer = json::parse(body, nullptr, false);
  if (!answer.is_object()) return "";
  auto id = answer.find("id");
  if (id == answer.end()) return "";
  if (id->is_string()) return std::string(utf8Trim(id->get<std::string>()));
  if (id->is_number_integer()) return id->dump();
  return "";
}

// Gives "" when `object` is not an object or when the member is missing or not a string, so these
// cases look the same to callers. Strings come back trimmed.
std::string relayText(const json& object, const char* name) {
  if (!object.is_object()) return "";
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? std::string(utf8Trim(it->get<std::string>())) : "";
}

// The clip of a finished job: `result.video_url`, else the top-level `video_url`.
std::string relayClipAddress(const json& answer) {
  std::string address;
  // A `result` that is not an object yields "" here, so the top-level address is tried next.
  if (auto result = answer.find("result"); result != answer.end()) address = relayText(*result, "video_url");
  if (address.empty()) address = relayText(answer, "video_url");
  if (address.empty()) throw Error("Yunwu API succeeded but no video URL found");
  // The job downloads the clip: only a web address (or the clip itself) is something to fetch.
  if (!address.starts_with("http://") && !address.starts_with("https://") && !address.starts_with("data:"))
    throw Error("Yunwu API returned an unsupported video URL: " + relayBodyShown(address));
  return address;
}

// A non-2xx answer throws with the status and the shortened body, e.g. 401 with "invalid api key".
// A 2xx answer without a usable id also throws. Either way no query is ever sent.
std::string createRelayJob(const std::string& base, const ApiConfig& endpoint, const ordered_json& body,
                      const CancelToken& cancel) {
  HttpRequest create;
  create.method = "POST";
  create.url = base + "/v1/video/create";
  create.headers = relayHeaders(endpoint);
  create.body = body.dump();
  create.timeout = kRelayCreateLimit;
  const HttpResponse answer = HttpClient::send(create, cancel);
  if (!answer.ok()) throw Error(fmt::format("Yunwu API Create Failed: {} - {}", answer.status, relayBodyShown(answer.text())));
  std::string id = relayJobId(answer.text());
  if (id.empty()) throw Error("Yunwu API did not return a Task ID");
  return id;
}

// Asks about the job until it ends or the time is up; the clip's address.
std::string awaitRelayClip(const std::string& base, const ApiConfig& endpoint, const std::string& id,
                      const VideoRouteContext& job, const RelayTiming& timing, const CancelToken& cancel) {
  const auto created = std::chrono::steady_clock::now();
  // A positive endpoint timeout in milliseconds wins. Zero, negative or absent falls back to
  // timing.defaultTimeout.
  const milliseconds limit = endpoint.timeout && *endpoint.timeout > 0 ? milliseconds(*endpoint.timeout)
                                                                       : timing.defaultTimeout;
  HttpRequest query;
  // The relay's id is percent-encoded because it goes into a query string.
  query.url = base + "/v1/video/query?id=" + percentEncodeComponent(id);
  query.headers = relayHeaders(endpoint);
  query.timeout = kRelayQueryLimit;
  // The limit counts from before the first poll, not per query. Each pass waits one interval
  // first, so the first query goes out one interval after creation.
  while (std::chrono::steady_clock::now() - created < limit) {
    // waitFor returning false is taken as cancellation, which ends the loop at once instead of
    // waiting out the interval.
    if (!cancel.waitFor(timing.pollInterval)) throw CancelledError();
    HttpResponse answer;
    try {
      answer = HttpClient::send(query, cancel);
    } catch (const CancelledError&) {
      throw;
    } catch (const std::exception& e) {
      // A relay that is briefly out of reach has not lost the job.
      log::warn(std::string("[Yunwu] Poll request failed: ") + e.what());
      continue;
    }
    // Refused answers and bodies that are not JSON objects are logged and polled again. Only a
    // recognised status ends the loop early.
    if (!answer.ok()) {
      log::warn(fmt::format("Yunwu API Poll Failed: {}", answer.status));
      continue;
    }
    const json state = json::parse(answer.text(), nullptr, false);
    if (!state.is_object()) {
      log::warn("[Yunwu] Poll answer is not a JSON object");
      continue;
    }
    // The status is compared in lower case, so "SUCCESS" counts. Any other status, such as
    // processing or queued, keeps polling.
    const std::string status = asciiLower(relayText(state, "status"));
    if (status == "success" || status == "succeeded") return relayClipAddress(state);
    if (status == "failed" || status == "fail") {
      const std::string message = relayText(state, "error_message");
      throw Error("Yunwu API Task Failed: " + (message.empty() ? std::string("Unknown error") : message));
    }
    // Progress that is not a number or lies outside 0–100 is ignored. Fractions are truncated,
    // e.g. 42.9 reports 42.
    if (auto progress = state.find("progress"); progress != state.end() && progress->is_number() && job.onProgress) {
      const double value = progress->get<double>();
      if (value >= 0 && value <= 100) job.onProgress(static_cast<int>(value));
    }
  }
  // Reached only when the limit has elapsed without a success or failure status.
  throw Error("Video generation timed out");
}

}  // namespace

// Trimming first makes a blank address fall back to the build's relay address. Every trailing
// slash is then removed, e.g. ".../api//" becomes ".../api", so the appended paths begin with
// exactly one slash.
std::string relayBaseUrl(const ApiConfig& endpoint) {
  std::string base(utf8Trim(endpoint.baseUrl));
  if (base.empty()) base = build::videoRelayBaseUrl();
  while (base.ends_with('/')) base.pop_back();
  return base;
}

VideoClipSource runRelayVideo(const ApiConfig& endpoint, const VideoRequest& request, const VideoRouteContext& job,
                              const RelayTiming& timing) {
  // Everything below uses this token, which the tests show is cancelled both by job.cancel and by
  // cancelling request.taskId through the task manager.
  TaskControl control(job.services.tasks, request.taskId, job.cancel);
  const CancelToken cancel = control.token();
  try {
    // An already cancelled job uploads and sends nothing.
    cancel.throwIfCancelled();
    const std::string base = relayBaseUrl(endpoint);

    // Frames are added front then back. An empty front or a missing or empty back is skipped, so
    // the array may be empty.
    json images = json::array();
    if (!request.frontPng.empty()) {
      relayStep(job, "正在上传首帧图片...");
      images.push_back(uploadRelayFrame(job, request.frontPng, "首帧图片上传失败: ", cancel));
    }
    if (request.backPng && !request.backPng->empty()) {
      relayStep(job, "正在上传尾帧图片...");
      images.push_back(uploadRelayFrame(job, *request.backPng, "尾帧图片上传失败: ", cancel));
    }

    // An empty model falls back to a fixed default. Exactly one named model also gets watermark
    // set to false.
    const std::string model = endpoint.model.empty() ? "veo_3_1-fast" : endpoint.model;
    ordered_json body;
    body["model"] = model;
    body["prompt"] = request.text;
    body["images"] = images;
    if (model == "sora-2") body["watermark"] = false;
    // The logged body holds only model, prompt and hosted addresses; the key travels in the
    // header, not here.
    log::info("[Yunwu] Request Parameters: " + body.dump());

    relayStep(job, "正在提交视频生成任务...");
    const std::string id = createRelayJob(base, endpoint, body, cancel);
    log::info("[Yunwu] Task created: " + id);
    relayStep(job, "视频生成中...");
    const std::string address = awaitRelayClip(base, endpoint, id, job, timing, cancel);
    // The clip is an address for the job to download, with no cover and no suggested file name.
    return VideoClipSource{MediaData::address(address), std::nullopt, ""};
  } catch (const std::exception& e) {
    // Once the token is cancelled, any failure becomes CancelledError, even one such as an upload
    // error that coincided with the cancel. Other errors propagate unchanged.
    if (dynamic_cast<const CancelledError*>(&e) || cancel.cancelled()) {
      log::info("[Yunwu] Task " + request.taskId + " cancelled.");
      throw CancelledError();
    }
    throw;
  }
}

// Uses RelayTiming's defaults: a 5 s poll interval and a 30 min limit when the endpoint has none.
VideoClipSource runRelayVideo(const ApiConfig& endpoint, const VideoRequest& request, const VideoRouteContext& job) {
  return runRelayVideo(endpoint, request, job, RelayTiming{});
}

}  // namespace tavrin

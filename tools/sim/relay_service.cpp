/*
 * Simulates a video relay on a SimHttpServer. create checks the key and the body, reads
 * [relay:...] markers from the prompt, can download each reference picture to check that it
 * decodes, and stores a job. query moves that job's poll count through HTML 502 pages, processing
 * answers and a final success or failure, and the file route serves an MP4 whose orientation
 * follows the first fetched picture. Markers override the options for their own job only. One
 * mutex guards the options, the jobs, their creation order and the request log, and create
 * releases it while pictures download.
 */
#include "tools/sim/relay_service.h"

#include <algorithm>
#include <stdexcept>

#include "core/base/error.h"
#include "core/media/picture_decoder.h"
#include "core/net/http_client.h"
#include "tools/sim/clip_writer.h"

namespace tavrin::sim {

using nlohmann::json;

namespace {

// Used to register the file route, to build the addresses that query hands out, and to strip the
// prefix in clip.
constexpr const char* kFilesPrefix = "/v1/video/files/";
// 50 × 2^20 = 52,428,800 bytes.
constexpr uint64_t kPictureLimit = 50 << 20;

// Every refusal shares one error shape: a message, a type and a null code.
SimResponse refusal(int status, const std::string& message, const std::string& type) {
  return SimResponse::json({{"error", {{"message", message}, {"type", type}, {"code", nullptr}}}}, status);
}

// The "[relay:...]" markers in a prompt.
std::set<std::string> markersIn(const std::string& prompt) {
  // For example, a prompt holding [relay:no-url] and later [relay:failed] gives {no-url, failed}.
  // Repeats collapse in the set, and an opening with no closing bracket ends the scan.
  std::set<std::string> out;
  const std::string open = "[relay:";
  for (size_t at = prompt.find(open); at != std::string::npos; at = prompt.find(open, at + 1)) {
    const size_t end = prompt.find(']', at);
    if (end == std::string::npos) break;
    out.insert(prompt.substr(at + open.size(), end - at - open.size()));
  }
  return out;
}

RelayFetch fetchPicture(const std::string& url) {
  RelayFetch f{url};
  // Only http and https addresses are tried; anything else is recorded as an error without a
  // request.
  if (!url.starts_with("http://") && !url.starts_with("https://")) {
    f.error = "not a web address";
    return f;
  }
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(10);
  HttpHandlers handlers;
  // Throws once more than kPictureLimit bytes have arrived, which ends the download.
  handlers.onProgress = [](uint64_t done, uint64_t) {
    if (done > kPictureLimit) throw Error("the picture is larger than 50 MiB");
  };
  try {
    const HttpResponse r = HttpClient::send(request, {}, handlers);
    f.status = r.status;
    // A status other than 200 is an error, and the status itself is still kept.
    if (r.status != 200) {
      f.error = "answered HTTP " + std::to_string(r.status);
      return f;
    }
    try {
      const Picture p = decodePicture(r.body);
      f.width = p.width();
      f.height = p.height();
    } catch (const Error&) {
      // When the bytes do not decode, the error names what sniffContent sees, or "unknown data"
      // when it sees nothing.
      const std::string kind(sniffContent(r.body));
      f.error = "not a picture (" + (kind.empty() ? std::string("unknown data") : kind) + ")";
    }
  } catch (const Error& e) {
    f.error = std::string("cannot be reached: ") + e.what();
  }
  return f;
}

}  // namespace

// Works like applyJobServiceOptions: reset goes first, the other members are applied in turn, and
// a throw leaves the members before it applied.
void applyRelayOptions(RelayOptions& options, const json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("options must be an object");
  if (changes.value("reset", false)) options = RelayOptions{};
  auto whole = [](const json& v, const std::string& key, int64_t limit) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > limit)
      throw std::invalid_argument(key + " must be a whole number up to " + std::to_string(limit));
    return v.get<int64_t>();
  };
  auto text = [](const json& v, const std::string& key) {
    if (!v.is_string()) throw std::invalid_argument(key + " must be text");
    return v.get<std::string>();
  };
  auto flag = [](const json& v, const std::string& key) {
    if (!v.is_boolean()) throw std::invalid_argument(key + " must be true or false");
    return v.get<bool>();
  };
  for (const auto& [key, v] : changes.items()) {
    if (key == "reset") continue;
    if (key == "apiKey") {
      options.apiKey = text(v, key);
    } else if (key == "queryNeedsKey") {
      options.queryNeedsKey = flag(v, key);
    } else if (key == "processingPolls") {
      options.processingPolls = static_cast<int>(whole(v, key, 1000000));
    } else if (key == "processingMs") {
      // Up to one day, 86,400,000 ms.
      options.processingTime = std::chrono::milliseconds(whole(v, key, 24 * 3600 * 1000));
    } else if (key == "finalStatus") {
      const std::string s = text(v, key);
      if (s != "success" && s != "succeeded" && s != "failed" && s != "fail" && s != "never")
        throw std::invalid_argument("finalStatus must be success, succeeded, failed, fail or never");
      options.finalStatus = s;
    } else if (key == "urlForm") {
      const std::string s = text(v, key);
      if (s != "result" && s != "top" && s != "none") throw std::invalid_argument("urlForm must be result, top or none");
      options.urlForm = s;
    } else if (key == "errorMessage") {
      options.errorMessage = text(v, key);
    } else if (key == "badPolls") {
      options.badPolls = static_cast<int>(whole(v, key, 1000000));
    } else if (key == "fetchImages") {
      options.fetchImages = flag(v, key);
    } else if (key == "clipFrames") {
      // whole accepts 0, so the lower bound of 1 is checked separately.
      options.clipFrames = static_cast<int>(whole(v, key, 2400));
      if (options.clipFrames < 1) throw std::invalid_argument("clipFrames must be at least 1");
    } else {
      throw std::invalid_argument("unknown option: " + key);
    }
  }
}

// processingTime is reported in milliseconds under processingMs, the name applyRelayOptions reads.
json relayOptionsJson(const RelayOptions& o) {
  return {{"apiKey", o.apiKey},
          {"queryNeedsKey", o.queryNeedsKey},
          {"processingPolls", o.processingPolls},
          {"processingMs", o.processingTime.count()},
          {"finalStatus", o.finalStatus},
          {"urlForm", o.urlForm},
          {"errorMessage", o.errorMessage},
          {"badPolls", o.badPolls},
          {"fetchImages", o.fetchImages},
          {"clipFrames", o.clipFrames}};
}

// Each fetch is listed with its outcome, so a reader can see which picture failed and what size
// the others had.
json relayJobJson(const RelayJob& job) {
  json fetched = json::array();
  for (const RelayFetch& f : job.fetched)
    fetched.push_back({{"url", f.url}, {"status", f.status}, {"error", f.error}, {"width", f.width}, {"height", f.height}});
  return {{"id", job.id}, {"request", job.request}, {"failure", job.failure}, {"fetched", fetched},
          {"markers", job.markers}, {"polls", job.polls}};
}

RelayService::RelayService(SimHttpServer& server, RelayOptions options)
    : server_(server), options_(std::move(options)) {
  // As in the job service, each handler records the request first, and the handlers capture this.
  server_.route("POST", "/v1/video/create", [this](const SimRequest& r) {
    record(r);
    return create(r);
  });
  server_.route("GET", "/v1/video/query", [this](const SimRequest& r) {
    record(r);
    return query(r);
  });
  server_.route("GET", kFilesPrefix, [this](const SimRequest& r) {
    record(r);
    return clip(r);
  });
}

RelayOptions RelayService::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void RelayService::setOptions(const RelayOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

std::vector<RelayJob> RelayService::jobs() const {
  std::lock_guard lock(mutex_);
  std::vector<RelayJob> out;
  // order_ keeps creation order, which lookup by id in jobs_ does not provide.
  for (const std::string& id : order_) out.push_back(jobs_.at(id));
  return out;
}

std::vector<SimRequest> RelayService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RelayService::record(const SimRequest& request) {
  // Works on a copy, so the handler that runs next still sees the header.
  SimRequest kept = request;
  kept.headers.erase("authorization");  // the key stays out of what tests and the control route list
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(kept));
}

// Needs "Bearer " followed by a non-empty token, so "Bearer " alone fails. An empty apiKey accepts
// any token; otherwise the token must match exactly. Reads options_, so callers hold mutex_.
bool RelayService::authorized(const SimRequest& request) const {
  const std::string header = request.header("authorization");
  const std::string prefix = "Bearer ";
  if (!header.starts_with(prefix) || header.size() == prefix.size()) return false;
  return options_.apiKey.empty() || header.substr(prefix.size()) == options_.apiKey;
}

SimResponse RelayService::create(const SimRequest& request) {
  // The key check and fetchImages are read under the lock. The lock is released before validation
  // and the picture downloads, so slow fetches do not hold up other requests.
  bool fetch = true;
  {
    std::lock_guard lock(mutex_);
    if (!authorized(request)) return refusal(401, "无效的令牌", "new_api_error");
    fetch = options_.fetchImages;
  }
  const json body = json::parse(request.body, nullptr, false);
  // Checks run in this order: an object body, a non-empty model text, prompt text (empty when
  // absent), images as a list of text, and watermark as a boolean when present.
  if (!body.is_object()) return refusal(400, "the request body must be a JSON object", "invalid_request_error");
  const json model = body.value("model", json());
  if (!model.is_string() || model.get<std::string>().empty())
    return refusal(400, "model is required", "invalid_request_error");
  const json prompt = body.value("prompt", json(""));
  if (!prompt.is_string()) return refusal(400, "prompt must be text", "invalid_request_error");
  const json images = body.value("images", json::array());
  if (!images.is_array() || !std::all_of(images.begin(), images.end(), [](const json& i) { return i.is_string(); }))
    return refusal(400, "images must be a list of addresses", "invalid_request_error");
  if (body.contains("watermark") && !body["watermark"].is_boolean())
    return refusal(400, "watermark must be true or false", "invalid_request_error");

  RelayJob job;
  job.request = body;
  job.markers = markersIn(prompt.get<std::string>());
  // Neither marker stores a job: create-error answers 500, and no-id answers a pending status with
  // no id to poll.
  if (job.markers.count("create-error")) return refusal(500, "upstream service unavailable", "upstream_error");
  if (job.markers.count("no-id")) return SimResponse::json({{"status", "pending"}});
  if (fetch) {
    // Every picture is fetched even after one fails. Only the first failure, numbered from 1,
    // becomes the job's failure; creation still accepts the job, and query reports the failure
    // later.
    for (size_t i = 0; i < images.size(); ++i) {
      job.fetched.push_back(fetchPicture(images[i].get<std::string>()));
      const RelayFetch& f = job.fetched.back();
      if (!f.error.empty() && job.failure.empty())
        job.failure = "Failed to fetch image " + std::to_string(i + 1) + " (" + f.url + "): " + f.error;
    }
    // Only the first picture decides orientation: taller than wide gives a portrait clip.
    if (!job.fetched.empty()) job.portrait = job.fetched.front().height > job.fetched.front().width;
  }
  // The lock is taken again here, so ids follow the order in which creation finishes, starting at
  // video_1.
  job.created = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  job.id = "video_" + std::to_string(nextJob_++);
  order_.push_back(job.id);
  const std::string id = job.id;
  jobs_[id] = std::move(job);
  return SimResponse::json({{"id", id}, {"status", "pending"}});
}

SimResponse RelayService::query(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  // Polls need the key only when queryNeedsKey is set. A missing id parameter answers 404, the
  // same as an unknown id.
  if (options_.queryNeedsKey && !authorized(request)) return refusal(401, "无效的令牌", "new_api_error");
  const auto id = request.query.find("id");
  const auto it = id == request.query.end() ? jobs_.end() : jobs_.find(id->second);
  if (it == jobs_.end()) return refusal(404, "task not found", "invalid_request_error");
  RelayJob& job = it->second;
  // Every poll of a known job counts, bad ones included. With badPolls 1 and processingPolls 3,
  // poll 1 is the HTML 502 page, polls 2 to 4 answer processing with progress 10, 20 and 30, and
  // poll 5 finishes once processingTime has also passed.
  const int seen = ++job.polls;
  if (seen <= options_.badPolls)
    return SimResponse::text("<html><body><h1>502 Bad Gateway</h1></body></html>", 502, "text/html");
  const int answered = seen - options_.badPolls;
  // A failed picture fetch fails the job whatever the options or markers say.
  if (!job.failure.empty()) return SimResponse::json({{"id", job.id}, {"status", "failed"}, {"error_message", job.failure}});

  std::string status = options_.finalStatus;
  // Markers override finalStatus, and the last listed word present wins, so a prompt marked both
  // failed and never keeps processing.
  for (const char* word : {"failed", "fail", "succeeded", "never"})
    if (job.markers.count(word)) status = word;
  // All three conditions must be false before the job finishes, and progress stays at 95 or below
  // while it is processing.
  const bool working = status == "never" || answered <= options_.processingPolls ||
                       std::chrono::steady_clock::now() - job.created < options_.processingTime;
  if (working)
    return SimResponse::json({{"id", job.id}, {"status", "processing"}, {"progress", std::min(95, answered * 10)}});
  // The chosen failure word is echoed as it is, together with the configured error message.
  if (status == "failed" || status == "fail")
    return SimResponse::json({{"id", job.id}, {"status", status}, {"error_message", options_.errorMessage}});

  const std::string url = server_.baseUrl() + kFilesPrefix + job.id + ".mp4";
  std::string form = options_.urlForm;
  // no-url is checked last, so it wins over top-url.
  if (job.markers.count("top-url")) form = "top";
  if (job.markers.count("no-url")) form = "none";
  json answer = {{"id", job.id}, {"status", status}, {"progress", 100}};
  // top puts video_url at the top level, none leaves result empty, and result nests the address
  // inside it.
  if (form == "top") answer["video_url"] = url;
  else answer["result"] = form == "none" ? json::object() : json{{"video_url", url}};
  return SimResponse::json(answer);
}

SimResponse RelayService::clip(const SimRequest& request) {
  const std::string name = request.path.substr(std::string(kFilesPrefix).size());
  if (!name.ends_with(".mp4")) return SimResponse::text("Not Found", 404);
  ClipShape shape;
  {
    std::lock_guard lock(mutex_);
    // The name without .mp4 must be a stored job id.
    const auto it = jobs_.find(name.substr(0, name.size() - 4));
    if (it == jobs_.end()) return SimResponse::text("Not Found", 404);
    // bad-clip answers 200 with an HTML page, so a client has to check the bytes, not only the
    // status.
    if (it->second.markers.count("bad-clip"))
      return SimResponse::text("<html><body>This link has expired.</body></html>", 200, "text/html");
    // Portrait jobs get 720 × 1280 and others 1280 × 720. The frame count comes from the options,
    // and the rate is always 24 fps.
    shape = {.width = it->second.portrait ? 720 : 1280, .height = it->second.portrait ? 1280 : 720,
            .frames = options_.clipFrames, .fps = 24};
  }
  // The clip is written after the lock is released.
  return SimResponse::text(clipBytes(shape), 200, "video/mp4");
}

}  // namespace tavrin::sim

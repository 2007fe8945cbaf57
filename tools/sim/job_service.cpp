/*
 * Simulates an asynchronous job service on a SimHttpServer: the constructor registers four routes,
 * and each handler records the request before calling create, status, echo or file. create stores
 * a job's input and a poll count under a new id. status counts polls per job and answers running
 * until the options allow a final failed or finished answer; a finished answer points at /files/
 * addresses whose query carries the clip shape taken from the input. file turns such names and
 * queries back into PNG or MP4 bytes without any stored state. One mutex guards the options, the
 * job maps, the request log and the counters, and applyJobServiceOptions and jobServiceOptionsJson
 * change and report the options as JSON.
 */
#include "tools/sim/job_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "tools/sim/clip_writer.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin::sim {

using nlohmann::json;

namespace {

// A whole number from a query value within [1, limit]; `fallback` when absent or not a number.
int sizeParam(const SimRequest& request, const char* key, int fallback, int limit) {
  // A value such as 12px or +3 fails because from_chars must consume the whole text. Out-of-range
  // values also get the fallback rather than being clamped: 0, or 5000 with limit 4096.
  const auto it = request.query.find(key);
  if (it == request.query.end()) return fallback;
  int value = 0;
  const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  if (ec != std::errc() || end != it->second.data() + it->second.size() || value < 1 || value > limit)
    return fallback;
  return value;
}

// Defaults shared by clipAskedFor for a job's clip and by file for an .mp4 request whose query
// leaves them out.
constexpr int kClipWidth = 1280, kClipHeight = 720, kClipFrames = 120, kClipFps = 24;

// The first whole number found under one of `names`, at the top of the job's input or in an
// object inside it (inputs are often wrapped: {"input": {...}}).
std::optional<double> askedNumber(const json& input, std::initializer_list<const char*> names, int depth = 0) {
  // Any JSON number in (0, 1e6] counts, and other values are passed over as if absent. Names at
  // this level are tried in list order before any nested object, nested members are searched in
  // iteration order, and arrays are not entered. Depths 0 to 3 mean at most four levels are
  // searched.
  if (!input.is_object() || depth > 3) return std::nullopt;
  for (const char* name : names)
    if (const auto it = input.find(name); it != input.end() && it->is_number() && it->get<double>() > 0 &&
                                          it->get<double>() <= 1e6)
      return it->get<double>();
  for (const auto& [key, value] : input.items())
    if (const auto found = askedNumber(value, names, depth + 1)) return found;
  return std::nullopt;
}

// The clip a job's input asks for: its size (width/height or project_width/project_height), its
// rate (fps, else 24) and length (frame_count, else duration × rate, else five seconds).
ClipShape clipAskedFor(const json& input) {
  // The rate defaults to 24 and is capped at 120 before it is used to turn a duration into frames.
  const double fps = std::min(120.0, askedNumber(input, {"fps", "frame_rate"}).value_or(kClipFps));
  const double width = askedNumber(input, {"width", "project_width"}).value_or(kClipWidth);
  const double height = askedNumber(input, {"height", "project_height"}).value_or(kClipHeight);
  double frames = kClipFrames;
  // An explicit frame count beats duration. For example, duration 2 with no rate gives 2 × 24 = 48
  // frames, and duration 2.5 at 29.97 fps gives 74.925, later rounded to 75.
  if (const auto count = askedNumber(input, {"frame_count", "frames", "num_frames"})) frames = *count;
  else if (const auto seconds = askedNumber(input, {"duration"})) frames = *seconds * fps;
  // Sizes are clamped to 16..4096 and truncated, frames are rounded then clamped to 1..2400, and
  // the rate is rounded with a floor of 1.
  return {.width = static_cast<int>(std::clamp(width, 16.0, 4096.0)),
          .height = static_cast<int>(std::clamp(height, 16.0, 4096.0)),
          .frames = static_cast<int>(std::clamp(std::round(frames), 1.0, 2400.0)),
          .fps = std::max(1.0, std::round(fps))};
}

}  // namespace

// Members are applied one by one, so a throw leaves the members before it already changed in
// `options`. reset is honoured first wherever it stands in the object.
void applyJobServiceOptions(JobServiceOptions& options, const json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("options must be an object");
  if (changes.value("reset", false)) options = JobServiceOptions{};
  // Only JSON integers from 0 to 1,000,000 pass.
  auto whole = [](const json& v, const std::string& key) {
    if (!v.is_number_integer() || v.get<int64_t>() < 0 || v.get<int64_t>() > 1000000)
      throw std::invalid_argument(key + " must be a whole number");
    return v.get<int>();
  };
  for (const auto& [key, v] : changes.items()) {
    if (key == "reset") continue;
    if (key == "pollsUntilDone") {
      options.pollsUntilDone = whole(v, key);
    } else if (key == "finalStatus") {
      if (!v.is_string() || (v != "succeeded" && v != "failed" && v != "never"))
        throw std::invalid_argument("finalStatus must be succeeded, failed or never");
      options.finalStatus = v.get<std::string>();
    } else if (key == "pollHttpStatus") {
      // Must pass the whole-number check first, then lie in 100..599.
      const int status = whole(v, key);
      if (status < 100 || status > 599) throw std::invalid_argument("pollHttpStatus must be an HTTP status");
      options.pollHttpStatus = status;
    } else if (key == "requiredAuthorization") {
      if (!v.is_string()) throw std::invalid_argument(key + " must be text");
      options.requiredAuthorization = v.get<std::string>();
    } else {
      throw std::invalid_argument("unknown option: " + key);
    }
  }
}

// Uses the same member names applyJobServiceOptions accepts, so a reported object can be applied
// back unchanged.
json jobServiceOptionsJson(const JobServiceOptions& o) {
  return {{"pollsUntilDone", o.pollsUntilDone},
          {"finalStatus", o.finalStatus},
          {"pollHttpStatus", o.pollHttpStatus},
          {"requiredAuthorization", o.requiredAuthorization}};
}

// Each colour channel takes eight bits of the hash masked with 0xBF plus 64, so every component
// lies in 64..255. The same name and size give the same bytes, as the file test expects.
std::string servedPicture(const std::string& name, int width, int height) {
  uint32_t h = 2166136261u;  // FNV-1a: a stable colour per name
  for (unsigned char c : name) h = (h ^ c) * 16777619u;
  return makePng(width, height, 64 + (h & 0xBF), 64 + ((h >> 8) & 0xBF), 64 + ((h >> 16) & 0xBF));
}

// Each handler records the request before handling it, so refused requests are logged too. The
// handlers capture this, so the service must outlive the server's dispatching. The /jobs/ and
// /files/ routes take the id or name from the rest of the path.
JobService::JobService(SimHttpServer& server, JobServiceOptions options)
    : server_(server), options_(std::move(options)) {
  server_.route("POST", "/jobs", [this](const SimRequest& r) {
    record(r);
    return create(r);
  });
  server_.route("GET", "/jobs/", [this](const SimRequest& r) {
    record(r);
    return status(r);
  });
  server_.route("*", "/echo", [this](const SimRequest& r) {
    record(r);
    return echo(r);
  });
  server_.route("GET", "/files/", [this](const SimRequest& r) {
    record(r);
    return file(r);
  });
}

JobServiceOptions JobService::options() const {
  std::lock_guard lock(mutex_);
  return options_;
}

void JobService::setOptions(const JobServiceOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

std::vector<SimRequest> JobService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int JobService::polls() const {
  std::lock_guard lock(mutex_);
  return polls_;
}

// Locks separately from the handler that runs next, so a request is logged before it is handled,
// not atomically with it.
void JobService::record(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

SimResponse JobService::create(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  // The header must equal the configured value exactly.
  if (!options_.requiredAuthorization.empty() &&
      request.header("authorization") != options_.requiredAuthorization)
    return SimResponse::json({{"error", "unauthorized"}}, 401);
  json input = json::parse(request.body, nullptr, false);
  // Any JSON that parses is kept as the input. An empty or broken body gets 400 and uses up no id.
  if (input.is_discarded()) return SimResponse::json({{"error", "body is not JSON"}}, 400);
  // Ids count up from job-1 and are never reused.
  const std::string id = "job-" + std::to_string(nextJob_++);
  pollsByJob_[id] = 0;
  inputsByJob_[id] = input;
  return SimResponse::json({{"id", id}, {"status", "queued"}}, 201);
}

SimResponse JobService::status(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string id = request.path.substr(std::string("/jobs/").size());
  auto job = pollsByJob_.find(id);
  // An unknown id answers 404 and counts no poll.
  if (job == pollsByJob_.end()) return SimResponse::json({{"error", "no such job"}}, 404);
  ++polls_;
  const int seen = ++job->second;
  json answer = {{"id", id}, {"input", inputsByJob_[id]}};
  // With pollsUntilDone 2, polls 1 and 2 answer running with progress 10 and 20, and poll 3 gives
  // the final status. With never, every poll answers running.
  if (options_.finalStatus == "never" || seen <= options_.pollsUntilDone) {
    answer["status"] = "running";
    answer["progress"] = seen * 10;
  } else if (options_.finalStatus == "failed") {
    answer["status"] = "failed";
    answer["error"] = "生成失败";
  } else {
    // A picture for picture workflows; a clip and its cover for video workflows, shaped by what
    // the job was asked for.
    const ClipShape clip = clipAskedFor(inputsByJob_[id]);
    // The clip and cover addresses carry their shape in the query, so file can rebuild them
    // without job state. For example, width 720, height 1280, frame_count 49 and fps 16 give
    // job-1.mp4?width=720&height=1280&frames=49&fps=16.
    const std::string base = server_.baseUrl() + "/files/" + id;
    answer["status"] = options_.finalStatus;
    answer["output"] = {
        {"url", base + ".png"},
        {"video_url", fmt::format("{}.mp4?width={}&height={}&frames={}&fps={}", base, clip.width, clip.height,
                                  clip.frames, clip.fps)},
        {"cover_url", fmt::format("{}-cover.png?width={}&height={}", base, clip.width, clip.height)}};
  }
  // pollHttpStatus applies to running, failed and finished answers alike, but not to the 404.
  return SimResponse::json(answer, options_.pollHttpStatus);
}

SimResponse JobService::file(const SimRequest& request) {
  const std::string name = request.path.substr(std::string("/files/").size());
  const bool clip = name.ends_with(".mp4");
  // A name of four characters or fewer is only an extension, and a slash would reach below
  // /files/.
  if (name.size() <= 4 || !(clip || name.ends_with(".png")) || name.find('/') != std::string::npos)
    return SimResponse::text("Not Found", 404);
  if (clip) {
    const ClipShape shape = {.width = sizeParam(request, "width", kClipWidth, 4096),
                           .height = sizeParam(request, "height", kClipHeight, 4096),
                           .frames = sizeParam(request, "frames", kClipFrames, 2400),
                           .fps = static_cast<double>(sizeParam(request, "fps", kClipFps, 120))};
    // Query values that are out of range or not whole numbers fall back to the defaults.
    return SimResponse::text(clipBytes(shape), 200, "video/mp4");
  }
  const int width = sizeParam(request, "width", 512, 4096);
  const int height = sizeParam(request, "height", 512, 4096);
  // The colour comes from the name alone, so a cover named job-1-cover.png differs from job-1.png.
  return SimResponse::text(servedPicture(name, width, height), 200, "image/png");
}

SimResponse JobService::echo(const SimRequest& request) {
  int status = 200;
  // A status query value chooses the reply status.
  if (auto it = request.query.find("status"); it != request.query.end()) status = std::stoi(it->second);
  // The body is returned both as raw text and as parsed JSON, or as null when it does not parse.
  json parsed = json::parse(request.body, nullptr, false);
  return SimResponse::json({{"method", request.method},
                            {"path", request.path},
                            {"query", request.query},
                            {"headers", request.headers},
                            {"body", request.body},
                            {"json", parsed.is_discarded() ? json(nullptr) : parsed}},
                           status);
}

}  // namespace tavrin::sim

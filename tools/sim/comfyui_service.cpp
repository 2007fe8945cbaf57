/*
 * Serves a simulated ComfyUI over a SimServer: routes for uploads, prompts, history, file views,
 * the queue and system stats, plus a websocket and a /__sim/set control route that changes
 * ComfyUiSimOptions while running. Options, queue, running job, history and sockets live in Impl
 * behind its mutex, which the handlers take before reading or changing them. A POST /prompt checks
 * the graph against a catalogue rebuilt from the options and the input folder, queues a ComfyJob
 * and wakes waiters on `wake`. The constructor registers all routes, start() launches the server
 * then the worker and monitor threads, and stop() joins both threads before stopping the server.
 */
#include "tools/sim/comfyui_service.h"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/base/uuid.h"
#include "tools/sim/comfyui_nodes.h"
#include "tools/sim/comfyui_state.h"
#include "tools/sim/sim_form.h"

namespace tavrin::sim {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// 100 MiB (104857600 bytes). Upload bodies above it get 413, and the same number is sent as
// max_upload_size in feature_flags.
constexpr size_t kUploadLimit = size_t(100) << 20;

// Both parseComfyUiFailure and comfyUiFailureName scan this table, so a ComfyUiFailure value
// without an entry here parses as unknown and reads back as "none".
const std::pair<ComfyUiFailure, const char*> kFailureNames[] = {
    {ComfyUiFailure::none, "none"},
    {ComfyUiFailure::nodeError, "node_error"},
    {ComfyUiFailure::refusePrompt, "refuse_prompt"},
    {ComfyUiFailure::noSocket, "no_socket"},
    {ComfyUiFailure::dropSocket, "drop_socket"},
};

// The names the failUpload, failHistory and failView options take, scanned the same way as
// kFailureNames.
const std::pair<ComfyUiRouteFailure, const char*> kRouteFailureNames[] = {
    {ComfyUiRouteFailure::none, "none"},
    {ComfyUiRouteFailure::error, "error"},
    {ComfyUiRouteFailure::stall, "stall"},
};

// A stalled route answers only when the simulator stops (stopping wakes delayed answers).
constexpr std::chrono::hours kStall{1};

// A file that cannot be opened yields an empty string rather than an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Parent folders are created first, so an upload into a new subfolder works; a failed write
// throws.
void writeFile(const fs::path& path, const std::string& data) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A relative folder name from a request; nullopt when it would leave the data folder.
std::optional<fs::path> safeSubfolder(const std::string& text) {
  // Any absolute path, or any path with a ".." component, is refused, even "a/../b", which would
  // stay inside. An empty text gives an empty path, which leaves the folder it is appended to
  // unchanged.
  const fs::path p(text);
  if (p.is_absolute()) return std::nullopt;
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  return p;
}

// A bare name: no separators, no NUL, not "." or "..". Names such as "..x" pass, so callers add
// their own ".." checks.
bool validFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// The three folders the constructor creates.
bool validType(const std::string& type) {
  return type == "input" || type == "output" || type == "temp";
}

std::string contentTypeFor(const std::string& name) {
  // Only the extension is read, case-sensitively, so ".PNG" falls through to
  // application/octet-stream.
  const std::string ext = fs::path(name).extension().string();
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".gif") return "image/gif";
  if (ext == ".wav") return "audio/wav";
  if (ext == ".flac") return "audio/flac";
  if (ext == ".mp3") return "audio/mpeg";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".webm") return "video/webm";
  return "application/octet-stream";
}

// An HTTP date ("Wed, 16 Dec 2026 21:32:08 GMT") for a file time.
std::string httpDate(fs::file_time_type t) {
  // The file clock has no portable conversion, so the time is shifted by its distance from now on
  // each clock. The two now() calls differ by far less than the seconds kept.
  const auto system = std::chrono::system_clock::now() +
                      std::chrono::duration_cast<std::chrono::system_clock::duration>(t - fs::file_time_type::clock::now());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(system);
  std::tm tm{};
  // gmtime_r gives UTC, matching the GMT suffix in the format.
  gmtime_r(&seconds, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// What the server answers when a handler throws.
SimResponse troubled() { return SimResponse::text("500 Internal Server Error\n\nServer got itself in trouble", 500); }

// 200 with no body, as /interrupt, POST /queue, POST /history and /free answer.
SimResponse emptyAnswer() { return SimResponse::text("", 200, "application/octet-stream"); }

}  // namespace

// No "checkpoints" folder here: catalogueLocked always sets that folder from options.checkpoints,
// replacing whatever options.models holds for it.
std::map<std::string, std::vector<std::string>> defaultComfyModels() {
  return {
      {"diffusion_models",
       {"z_image_turbo_bf16.safetensors", "qwen_image_edit_2509_bf16.safetensors",
        "qwen_image_edit_2511_bf16.safetensors", "Wan2.2_Remix_NSFW_i2v_14b_high_lighting_v2.0.safetensors",
        "Wan2.2_Remix_NSFW_i2v_14b_low_lighting_v2.0.safetensors"}},
      {"text_encoders",
       {"qwen_3_4b.safetensors", "qwen_2.5_vl_7b_fp8_scaled.safetensors", "umt5_xxl_fp16.safetensors",
        "gemma_3_12B_it.safetensors"}},
      {"vae", {"ae.safetensors", "qwen_image_vae.safetensors", "Wan2.1_VAE.pth"}},
      {"loras",
       {"pixel_art_style_z_image_turbo.safetensors", "Qwen-Image-Edit-2509-Lightning-4steps-V1.0-bf16.safetensors",
        "Qwen-Image-Edit-2511-Lightning-4steps-V1.0-bf16.safetensors", "ltx-2-19b-distilled-lora-384.safetensors",
        "qwen-image-edit-2511-multiple-angles-lora.safetensors"}},
      {"latent_upscale_models", {"ltx-2-spatial-upscaler-x2-1.0.safetensors"}},
  };
}

std::optional<ComfyUiFailure> parseComfyUiFailure(const std::string& text) {
  // Exact, case-sensitive match; unknown text gives nullopt so the caller can name it in its
  // error.
  for (const auto& [failure, name] : kFailureNames)
    if (text == name) return failure;
  return std::nullopt;
}

const char* comfyUiFailureName(ComfyUiFailure failure) {
  for (const auto& [f, name] : kFailureNames)
    if (f == failure) return name;
  return "none";
}

std::optional<ComfyUiRouteFailure> parseComfyUiRouteFailure(const std::string& text) {
  for (const auto& [failure, name] : kRouteFailureNames)
    if (text == name) return failure;
  return std::nullopt;
}

const char* comfyUiRouteFailureName(ComfyUiRouteFailure failure) {
  for (const auto& [f, name] : kRouteFailureNames)
    if (f == failure) return name;
  return "none";
}

// Changes are made on a copy and assigned only at the end, so a bad key, type or range anywhere
// leaves `options` untouched. "reset" is read before the loop, so {"workMs": 5, "reset": true}
// applies workMs over the defaults whatever the key order.
void applyComfyUiOptions(ComfyUiSimOptions& options, const json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("options must be a JSON object");
  ComfyUiSimOptions next = changes.value("reset", false) ? ComfyUiSimOptions{} : options;
  // Throws on a failed check and otherwise returns the value, so one call both checks and reads.
  auto need = [](const json& v, bool ok, const std::string& key) {
    if (!ok) throw std::invalid_argument("bad type for " + key);
    return v;
  };
  for (const auto& [key, value] : changes.items()) {
    if (key == "reset") {
      need(value, value.is_boolean(), key);
    } else if (key == "workMs") {
      // Integers only, zero or more: 1.5 or -1 throws.
      need(value, value.is_number_integer() && value.get<int64_t>() >= 0, key);
      next.workPerNode = std::chrono::milliseconds(value.get<int64_t>());
    } else if (key == "fail") {
      need(value, value.is_string(), key);
      const auto parsed = parseComfyUiFailure(value.get<std::string>());
      if (!parsed) throw std::invalid_argument("unknown fail mode: " + value.get<std::string>());
      next.fail = *parsed;
    } else if (key == "failNode") {
      next.failNode = need(value, value.is_string(), key).get<std::string>();
    } else if (key == "errorMessage") {
      next.errorMessage = need(value, value.is_string(), key).get<std::string>();
    } else if (key == "missingClasses") {
      // The whole set is replaced; an empty array clears it.
      need(value, value.is_array(), key);
      next.missingClasses.clear();
      for (const auto& c : value) next.missingClasses.insert(need(c, c.is_string(), key).get<std::string>());
    } else if (key == "forever") {
      next.forever = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "apiKey") {
      next.apiKey = need(value, value.is_string(), key).get<std::string>();
    } else if (key == "cache") {
      next.cache = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "crystools") {
      next.crystools = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "crystoolsMs") {
      need(value, value.is_number_integer() && value.get<int64_t>() > 0, key);
      next.crystoolsEvery = std::chrono::milliseconds(value.get<int64_t>());
    } else if (key == "crystoolsForm") {
      // Only "gpus" or "devices" pass.
      if (!value.is_string() || (value != "gpus" && value != "devices"))
        throw std::invalid_argument("crystoolsForm must be gpus or devices");
      next.crystoolsForm = value.get<std::string>();
    } else if (key == "crystoolsDrift") {
      next.crystoolsDrift = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "checkpoints") {
      // Replaces the list, unlike "models", which merges.
      need(value, value.is_array(), key);
      next.checkpoints.clear();
      for (const auto& c : value) next.checkpoints.push_back(need(c, c.is_string(), key).get<std::string>());
    } else if (key == "models") {
      // Merges by folder: only the folders named in the change are replaced, and the others keep
      // their lists.
      need(value, value.is_object(), key);
      for (const auto& [folder, list] : value.items()) {
        need(list, list.is_array(), key);
        std::vector<std::string> names;
        for (const auto& n : list) names.push_back(need(n, n.is_string(), key).get<std::string>());
        next.models[folder] = std::move(names);
      }
    } else if (key == "audioSeconds") {
      // Seconds greater than 0 and at most 60.
      need(value, value.is_number() && value.get<double>() > 0 && value.get<double>() <= 60, key);
      next.audioSeconds = value.get<double>();
    } else if (key == "speechSecondsPerChar") {
      need(value, value.is_number() && value.get<double>() > 0 && value.get<double>() <= 5, key);
      next.speechSecondsPerChar = value.get<double>();
    } else if (key == "emotionLove") {
      next.emotionLove = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "holdQueue") {
      next.holdQueue = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "videoFrames") {
      need(value, value.is_number_integer() && value.get<int>() > 0 && value.get<int>() <= 240, key);
      next.videoFrames = value.get<int>();
    } else if (key == "videoCodec") {
      // An empty string is accepted too, besides the two codecs the message names.
      if (!value.is_string() || (value != "" && value != "h264" && value != "vp9"))
        throw std::invalid_argument("videoCodec must be h264 or vp9");
      next.videoCodec = value.get<std::string>();
    } else if (key == "videoMinBytes") {
      // Between 0 and 1 GiB, checked as a signed integer before being read as size_t.
      need(value, value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= (int64_t(1) << 30), key);
      next.videoMinBytes = value.get<size_t>();
    } else if (key == "failUpload" || key == "failHistory" || key == "failView") {
      need(value, value.is_string(), key);
      const auto parsed = parseComfyUiRouteFailure(value.get<std::string>());
      if (!parsed) throw std::invalid_argument("unknown " + key + " mode: " + value.get<std::string>());
      (key == "failUpload" ? next.failUpload : key == "failHistory" ? next.failHistory : next.failView) = *parsed;
    } else if (key == "historyDelayMs") {
      need(value, value.is_number_integer() && value.get<int64_t>() >= 0, key);
      next.historyDelay = std::chrono::milliseconds(value.get<int64_t>());
    } else if (key == "previews") {
      next.previews = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "previewBytes") {
      need(value, value.is_number_integer() && value.get<int64_t>() >= 0 && value.get<int64_t>() <= (int64_t(256) << 20), key);
      next.previewBytes = value.get<size_t>();
    } else if (key == "newMessages") {
      next.newMessages = need(value, value.is_boolean(), key).get<bool>();
    } else if (key == "cpu") {
      next.cpu = need(value, value.is_boolean(), key).get<bool>();
    } else {
      // Unknown keys throw, so a misspelt option is reported rather than ignored.
      throw std::invalid_argument("unknown option: " + key);
    }
  }
  options = std::move(next);
}

// Every key here is one applyComfyUiOptions accepts, so this output can be posted back to
// /__sim/set unchanged. Durations are written as millisecond counts.
json comfyUiOptionsJson(const ComfyUiSimOptions& o) {
  return {{"workMs", o.workPerNode.count()},
          {"fail", comfyUiFailureName(o.fail)},
          {"failNode", o.failNode},
          {"errorMessage", o.errorMessage},
          {"missingClasses", o.missingClasses},
          {"forever", o.forever},
          {"cache", o.cache},
          {"apiKey", o.apiKey},
          {"crystools", o.crystools},
          {"crystoolsMs", o.crystoolsEvery.count()},
          {"crystoolsForm", o.crystoolsForm},
          {"crystoolsDrift", o.crystoolsDrift},
          {"checkpoints", o.checkpoints},
          {"models", o.models},
          {"audioSeconds", o.audioSeconds},
          {"speechSecondsPerChar", o.speechSecondsPerChar},
          {"emotionLove", o.emotionLove},
          {"holdQueue", o.holdQueue},
          {"videoFrames", o.videoFrames},
          {"videoCodec", o.videoCodec},
          {"videoMinBytes", o.videoMinBytes},
          {"failUpload", comfyUiRouteFailureName(o.failUpload)},
          {"failHistory", comfyUiRouteFailureName(o.failHistory)},
          {"failView", comfyUiRouteFailureName(o.failView)},
          {"historyDelayMs", o.historyDelay.count()},
          {"previews", o.previews},
          {"previewBytes", o.previewBytes},
          {"newMessages", o.newMessages},
          {"cpu", o.cpu}};
}

ComfyUiSim::Impl::Impl(ComfyUiSimOptions o, uint16_t port, fs::path d)
    : dir(std::move(d)), options(std::move(o)), server(port) {
  // With no folder given, a fresh temp folder named by a UUID is made and marked owned, so the
  // destructor deletes it. A folder passed in is kept.
  if (dir.empty()) {
    dir = fs::temp_directory_path() / ("comfyui-sim-" + newUuid());
    ownDir = true;
  }
  // input, output and temp exist before any route can run.
  for (const char* sub : {"input", "output", "temp"}) fs::create_directories(dir / sub);
}

ComfyUiSim::Impl::~Impl() {
  if (ownDir) {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    fs::remove_all(dir, ec);
  }
}

std::optional<SimResponse> ComfyUiSim::Impl::routeFailure(const std::string& path) const {
  std::lock_guard lock(mutex);
  // Keyed on the path without /api, so both forms of a route share one setting; other routes never
  // fail here.
  const ComfyUiRouteFailure failure = path == "/upload/image" ? options.failUpload
                                      : path == "/history"    ? options.failHistory
                                      : path == "/view"       ? options.failView
                                                              : ComfyUiRouteFailure::none;
  switch (failure) {
    case ComfyUiRouteFailure::none:
      return std::nullopt;
    case ComfyUiRouteFailure::error:
      return SimResponse::text("500 Internal Server Error\n\nServer got itself in trouble", 500);
    case ComfyUiRouteFailure::stall: {
      SimResponse stalled = SimResponse::text("", 500);
      // An empty 500 held back by kStall.
      stalled.delay = kStall;
      return stalled;
    }
  }
  // Reached only for a value outside the enum.
  return std::nullopt;
}

// The caller must hold the mutex. The catalogue is rebuilt on every call, so an upload shows up in
// the next /object_info and validation.
json ComfyUiSim::Impl::catalogueLocked() const {
  ComfyCatalogueLists lists;
  lists.models = options.models;
  lists.models["checkpoints"] = options.checkpoints;
  lists.emotionLove = options.emotionLove;
  std::error_code ec;
  // Input files are listed relative to the input folder with forward slashes, e.g. "sub/a.png". A
  // directory error ends the walk and keeps what was found so far.
  for (fs::recursive_directory_iterator it(dir / "input", ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file()) lists.inputFiles.push_back(fs::relative(it->path(), dir / "input").generic_string());
  std::sort(lists.inputFiles.begin(), lists.inputFiles.end());
  json all = comfyNodeCatalogue(lists);
  // Classes in missingClasses are removed after building, so prompts using them fail validation
  // like any unknown class.
  for (const auto& missing : options.missingClasses) all.erase(missing);
  return all;
}

bool ComfyUiSim::Impl::authorized(const SimRequest& r) const {
  std::lock_guard lock(mutex);
  // An empty apiKey turns the check off; otherwise the header must be exactly "Bearer " plus the
  // key.
  return options.apiKey.empty() || r.header("authorization") == "Bearer " + options.apiKey;
}

void ComfyUiSim::Impl::addRoutes() {
  // Every route is served at its own path and under /api.
  auto both = [this](const std::string& method, const std::string& path, SimHandler handler) {
    // Order per request: authorization (401), then any injected route failure, then the handler.
    // Each step takes the mutex on its own.
    SimHandler guarded = [this, handler, path](const SimRequest& r) {
      if (!authorized(r)) return SimResponse::text("", 401);
      if (const auto failure = routeFailure(path)) return *failure;
      return handler(r);
    };
    // One guarded handler serves both paths, with `path` the form without /api.
    server.route(method, path, guarded);
    server.route(method, "/api" + path, guarded);
  };

  both("POST", "/upload/image", [this](const SimRequest& r) {
    // Checked on the raw body, before the form is parsed.
    if (r.body.size() > kUploadLimit) return SimResponse::text("", 413);
    std::optional<SimFormPart> file;
    bool overwrite = false;
    std::string type = "input";
    std::string subfolder;
    for (auto& part : parseFormData(r.header("content-type"), r.body)) {
      // Only a part named image that carries a filename counts, and a later one replaces an
      // earlier one; overwrite accepts "true" or "1".
      if (part.name == "image" && part.filename) file = std::move(part);
      else if (part.name == "overwrite") overwrite = part.data == "true" || part.data == "1";
      else if (part.name == "type") type = part.data;
      else if (part.name == "subfolder") subfolder = part.data;
    }
    if (!file) return SimResponse::text("", 400);
    // The server fails on an empty file name or an unknown type, and refuses a name or folder
    // that leaves the input folder.
    if (file->filename->empty() || !validType(type)) return troubled();
    // Only the last component of the sent name is stored. The ".." check runs on the full sent
    // name, so "a/../b.png" is refused.
    const std::string name = fs::path(*file->filename).filename().string();
    const auto sub = safeSubfolder(subfolder);
    if (!validFileName(name) || file->filename->find("..") != std::string::npos || !sub)
      return SimResponse::text("", 400, "application/octet-stream");
    const fs::path folder = dir / type / *sub;
    std::string stored = name;
    // Without overwrite, a name taken by different bytes becomes "cat (1).png", then "cat
    // (2).png", and so on. A file with identical bytes keeps its name.
    if (!overwrite) {
      const fs::path base(name);
      for (int i = 1; fs::exists(folder / stored) && readFile(folder / stored) != file->data; ++i)
        stored = base.stem().string() + " (" + std::to_string(i) + ")" + base.extension().string();
    }
    writeFile(folder / stored, file->data);
    // The subfolder is echoed as sent.
    return SimResponse::json({{"name", stored}, {"subfolder", subfolder}, {"type", type}});
  });

  both("POST", "/prompt", [this](const SimRequest& r) {
    json body;
    // Malformed JSON, a non-object body or a non-object prompt answer 500, as the server does.
    try {
      body = json::parse(r.body);
    } catch (const json::exception&) {
      return troubled();
    }
    if (!body.is_object()) return troubled();
    if (!body.contains("prompt"))
      return SimResponse::json({{"error", "no prompt"}, {"node_errors", json::array()}}, 400);
    const json& graph = body["prompt"];
    if (!graph.is_object()) return troubled();
    // The lock is held from validation through queuing, so the catalogue, job number and queue
    // stay consistent for this prompt.
    std::lock_guard lock(mutex);
    // refusePrompt rejects every prompt with a fixed validation error before the graph is checked.
    if (options.fail == ComfyUiFailure::refusePrompt)
      return SimResponse::json(
          {{"error", {{"type", "prompt_outputs_failed_validation"},
                      {"message", "Prompt outputs failed validation"},
                      {"details", ""},
                      {"extra_info", json::object()}}},
           {"node_errors", json::object()}},
          400);
    const json catalogue = catalogueLocked();
    // Loader file names go through safeSubfolder, so an absolute name or one containing ".."
    // counts as a missing file.
    const ComfyValidation checked = validateComfyPrompt(graph, catalogue, [this](const std::string& name, const std::string& type) {
      const auto rel = safeSubfolder(name);
      return rel && fs::is_regular_file(dir / type / *rel);
    });
    if (!checked.accepted) return SimResponse::json(checked.refusal, 400);
    ComfyJob job;
    // A client-given string prompt_id is used as is; otherwise a new UUID.
    job.id = body.contains("prompt_id") && body["prompt_id"].is_string() ? body["prompt_id"].get<std::string>()
                                                                         : newUuid();
    // Only accepted prompts take a number; refused ones leave the counter alone.
    job.number = nextNumber++;
    job.graph = graph;
    job.extra = body.contains("extra_data") && body["extra_data"].is_object() ? body["extra_data"] : json::object();
    if (body.contains("client_id") && body["client_id"].is_string()) {
      job.clientId = body["client_id"];
      // The client id is copied into extra, so GET /queue entries show it.
      job.extra["client_id"] = job.clientId;
    }
    // Only the valid outputs run; the other outputs' errors go back in node_errors while the
    // prompt is still accepted.
    job.outputNodes = checked.outputs;
    const json answer = {{"prompt_id", job.id}, {"number", job.number}, {"node_errors", checked.nodeErrors}};
    queue.push_back(std::move(job));
    // Sent before the worker can start the job, so it always precedes execution_start.
    broadcastLocked("status", statusData());
    wake.notify_all();
    return SimResponse::json(answer);
  });

  both("GET", "/prompt", [this](const SimRequest&) {
    std::lock_guard lock(mutex);
    return SimResponse::json({{"exec_info", {{"queue_remaining", queueRemaining()}}}});
  });

  both("GET", "/history", [this](const SimRequest& r) {
    // The rest of the path is the prompt id: "/history/abc" gives "abc". An unknown id answers {}
    // with 200.
    const std::string prefix = r.path.starts_with("/api") ? "/api/history" : "/history";
    std::string id = r.path.substr(prefix.size());
    if (id.starts_with("/")) id.erase(0, 1);
    std::lock_guard lock(mutex);
    json out = json::object();
    if (!id.empty()) {
      if (history.contains(id)) out[id] = history[id];
      return SimResponse::json(out);
    }
    // The newest `max_items` entries, or all of them.
    size_t first = 0;
    // With 3 entries, max_items=2 sets first to 1, giving the two newest. Text that is not a
    // number makes stoul throw, which answers 500.
    if (const auto it = r.query.find("max_items"); it != r.query.end()) {
      try {
        const size_t most = std::stoul(it->second);
        if (most < historyOrder.size()) first = historyOrder.size() - most;
      } catch (const std::exception&) {
        return troubled();
      }
    }
    // historyOrder holds insertion order, because a json object keeps its keys sorted.
    for (size_t i = first; i < historyOrder.size(); ++i) out[historyOrder[i]] = history[historyOrder[i]];
    return SimResponse::json(out);
  });

  both("GET", "/view", [this](const SimRequest& r) {
    const auto get = [&](const char* key, const char* fallback) {
      const auto it = r.query.find(key);
      return it == r.query.end() ? std::string(fallback) : it->second;
    };
    // As the server answers: no file name 404, a name leaving the folder or an unknown type
    // 400, a subfolder leaving it 403, a missing file 404.
    const std::string name = get("filename", "");
    const std::string type = get("type", "output");
    if (name.empty()) return SimResponse::text("", 404, "application/octet-stream");
    // Names starting with ".." are refused here even when validFileName lets them through.
    if (!validFileName(name) || name.starts_with("..") || !validType(type))
      return SimResponse::text("", 400, "application/octet-stream");
    const auto sub = safeSubfolder(get("subfolder", ""));
    if (!sub) return SimResponse::text("", 403, "application/octet-stream");
    const fs::path path = dir / type / *sub / name;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return SimResponse::text("", 404, "application/octet-stream");
    const std::string bytes = readFile(path);
    SimResponse res = SimResponse::text(bytes, 200, contentTypeFor(name));
    res.headers.emplace_back("Content-Disposition", "filename=\"" + name + "\"");
    // The Etag is the content hash and the length, both in hex, so it changes when the bytes
    // change.
    res.headers.emplace_back("Etag", fmt::format("\"{:x}-{:x}\"", std::hash<std::string>{}(bytes), bytes.size()));
    // Any error from last_write_time is ignored.
    res.headers.emplace_back("Last-Modified", httpDate(fs::last_write_time(path, ec)));
    res.headers.emplace_back("Accept-Ranges", "bytes");
    return res;
  });

  // Without a prompt id whatever runs stops, whoever sent it; with one, only that prompt and
  // only while it runs (a waiting prompt is removed through POST /queue).
  both("POST", "/interrupt", [this](const SimRequest& r) {
    std::string promptId;
    // Parsing without exceptions: a bad or empty body carries no prompt id, so it stops whatever
    // runs.
    if (const json body = json::parse(r.body, nullptr, false); body.is_object() && body.contains("prompt_id") &&
                                                              body["prompt_id"].is_string())
      promptId = body["prompt_id"];
    std::lock_guard lock(mutex);
    // Nothing is set when nothing runs or the id differs; waiters are woken in every case.
    if (running && (promptId.empty() || running->id == promptId)) interrupted = true;
    wake.notify_all();
    return emptyAnswer();
  });

  // {"delete": [prompt ids]} removes waiting prompts (a running one is not touched);
  // {"clear": true} removes every waiting prompt.
  both("POST", "/queue", [this](const SimRequest& r) {
    // A body that is not a JSON object answers 500.
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return troubled();
    std::lock_guard lock(mutex);
    const size_t before = queue.size();
    // clear runs before delete, and both may come in one body.
    if (body.value("clear", false) == true) queue.clear();
    if (body.contains("delete") && body["delete"].is_array())
      for (const json& id : body["delete"])
        std::erase_if(queue, [&](const ComfyJob& j) { return id.is_string() && j.id == id.get<std::string>(); });
    // Status goes out only when something was removed.
    if (queue.size() != before) broadcastLocked("status", statusData());
    return emptyAnswer();
  });

  both("GET", "/object_info", [this](const SimRequest& r) {
    const std::string prefix = r.path.starts_with("/api") ? "/api/object_info" : "/object_info";
    // "/object_info/KSampler" returns only that class; an unknown class gives {}.
    std::string cls = r.path.substr(prefix.size());
    if (cls.starts_with("/")) cls.erase(0, 1);
    std::lock_guard lock(mutex);
    const json all = catalogueLocked();
    // Written as the server writes it: inputs in declared order, non-ASCII escaped.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (const auto& [name, entry] : all.items())
      if (cls.empty() || name == cls) out[name] = comfyOrderedEntry(entry);
    // Compact output, with ensure_ascii escaping every non-ASCII character.
    return SimResponse::text(out.dump(-1, ' ', true), 200, "application/json; charset=utf-8");
  });

  both("GET", "/system_stats", [this](const SimRequest&) {
    const int64_t gib = int64_t(1) << 30;
    std::lock_guard lock(mutex);
    json argv = {"main.py", "--listen", "127.0.0.1"};
    json device = {{"name", "cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync"},
                   {"type", "cuda"},
                   {"index", 0},
                   {"vram_total", 24 * gib},
                   {"vram_free", 20 * gib},
                   {"torch_vram_total", 2 * gib},
                   {"torch_vram_free", gib}};
    // The cpu option swaps the device for a CPU entry with no index and adds --cpu to argv; all
    // other numbers are fixed.
    if (options.cpu) {  // the memory reported is the machine's RAM
      argv = {"main.py", "--cpu", "--listen", "127.0.0.1"};
      device = {{"name", "cpu"},          {"type", "cpu"},        {"index", nullptr},
                {"vram_total", 32 * gib}, {"vram_free", 20 * gib}, {"torch_vram_total", 32 * gib},
                {"torch_vram_free", 20 * gib}};
    }
    return SimResponse::json({{"system", {{"os", "posix"},
                                          {"ram_total", 32 * gib},
                                          {"ram_free", 20 * gib},
                                          {"comfyui_version", "0.3.10"},
                                          {"python_version", "3.11.9 (main) [GCC 12.2.0]"},
                                          {"pytorch_version", options.cpu ? "2.5.1+cpu" : "2.5.1+cu124"},
                                          {"embedded_python", false},
                                          {"argv", argv}}},
                              {"devices", json::array({device})}});
  });

  // {"delete": [prompt ids]} forgets those entries; {"clear": true} every entry.
  both("POST", "/history", [this](const SimRequest& r) {
    const json body = json::parse(r.body, nullptr, false);
    if (!body.is_object()) return troubled();
    std::lock_guard lock(mutex);
    // clear runs before delete, so both may come in one body.
    if (body.value("clear", false) == true) {
      history = json::object();
      historyOrder.clear();
    }
    if (body.contains("delete") && body["delete"].is_array())
      for (const json& id : body["delete"]) {
        if (!id.is_string()) continue;
        history.erase(id.get<std::string>());
        // Removed from both history and historyOrder, so GET /history order stays in step.
        std::erase(historyOrder, id.get<std::string>());
      }
    return emptyAnswer();
  });

  // {"unload_models": true, "free_memory": true}: nothing to free here, but answered as the server does.
  both("POST", "/free", [](const SimRequest& r) {
    // The body must be a JSON object; its contents are ignored.
    if (!json::parse(r.body, nullptr, false).is_object()) return troubled();
    return emptyAnswer();
  });

  both("GET", "/queue", [this](const SimRequest&) {
    std::lock_guard lock(mutex);
    // Each entry is [number, id, graph, extra, outputNodes].
    auto entry = [](const ComfyJob& j) { return json::array({j.number, j.id, j.graph, j.extra, j.outputNodes}); };
    json runningList = json::array();
    if (running) runningList.push_back(entry(*running));
    json pending = json::array();
    for (const auto& j : queue) pending.push_back(entry(j));
    return SimResponse::json({{"queue_running", runningList}, {"queue_pending", pending}});
  });

  // Registered directly rather than through both(): no /api copy, no API-key check and no injected
  // route failure.
  server.route("POST", "/__sim/set", [this](const SimRequest& r) {
    json changes;
    try {
      changes = json::parse(r.body);
    } catch (const json::exception& e) {
      // Bad JSON answers 400 with the parser's message; invalid options answer 400 with the
      // reason. On success the options in force are echoed.
      return SimResponse::text(std::string("bad JSON: ") + e.what(), 400);
    }
    std::lock_guard lock(mutex);
    try {
      setOptionsLocked(changes);
    } catch (const std::invalid_argument& e) {
      return SimResponse::text(e.what(), 400);
    }
    return SimResponse::json(comfyUiOptionsJson(options));
  });
}

void ComfyUiSim::Impl::addSocketRoute() {
  SimWebSocketRoute route;
  // 401 without the key, 403 under noSocket; nullopt lets the socket open.
  route.refuse = [this](const SimRequest& r) -> std::optional<SimResponse> {
    if (!authorized(r)) return SimResponse::text("", 401);
    std::lock_guard lock(mutex);
    if (options.fail == ComfyUiFailure::noSocket) return SimResponse::text("", 403);
    return std::nullopt;
  };
  route.onOpen = [this](const SimRequest& r, const std::shared_ptr<SimWebSocket>& socket) {
    const auto it = r.query.find("clientId");
    std::string sid;
    // An empty clientId counts as absent.
    if (it != r.query.end() && !it->second.empty()) {
      sid = it->second;
    } else {  // a socket without clientId gets a random one
      sid = newUuid();
      // Dashes are stripped from the generated id.
      sid.erase(std::remove(sid.begin(), sid.end(), '-'), sid.end());
    }
    std::lock_guard lock(mutex);
    // The same client id again replaces the old socket.
    sockets[sid] = socket;
    // The first message is always status, carrying the sid the socket was given.
    socket->send(json({{"type", "status"},
                       {"data", {{"status", {{"exec_info", {{"queue_remaining", queueRemaining()}}}}},
                                 {"sid", sid}}}})
                     .dump());
    // feature_flags follows status only when newMessages is on.
    if (options.newMessages)
      socket->send(json({{"type", "feature_flags"},
                         {"data", {{"supports_preview_metadata", true}, {"max_upload_size", kUploadLimit}}}})
                       .dump());
  };
  route.onClose = [this](const std::shared_ptr<SimWebSocket>& socket) {
    std::lock_guard lock(mutex);
    // Matched by socket, not by id, so an old socket that closes after being replaced does not
    // remove its replacement.
    for (auto it = sockets.begin(); it != sockets.end();) {
      if (it->second == socket) it = sockets.erase(it);
      else ++it;
    }
  };
  // The same route object serves both paths.
  server.websocket("/ws", route);
  server.websocket("/api/ws", route);
}

size_t ComfyUiSim::openSockets() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->sockets.size();
}

ComfyUiSim::ComfyUiSim(ComfyUiSimOptions options, uint16_t port, fs::path dataDir)
    : impl_(std::make_unique<Impl>(std::move(options), port, std::move(dataDir))) {
  // Routes are registered here, before start(), so no request can arrive at a server without them.
  impl_->addRoutes();
  impl_->addSocketRoute();
}

// stop() returns at once if the simulator never started or was already stopped.
ComfyUiSim::~ComfyUiSim() { stop(); }

void ComfyUiSim::start() {
  Impl& s = *impl_;
  // The server starts before the threads. started is set under the lock, so a concurrent stop()
  // sees it.
  s.server.start();
  std::lock_guard lock(s.mutex);
  s.started = true;
  // Both threads hold a reference to Impl; stop() joins them before impl_ can be destroyed.
  s.worker = std::thread([&s] { s.workLoop(); });
  s.monitor = std::thread([&s] { s.monitorLoop(); });
}

void ComfyUiSim::stop() {
  Impl& s = *impl_;
  {
    std::lock_guard lock(s.mutex);
    // Only the first call after start() goes on; stopping stays set.
    if (!s.started || s.stopping) return;
    s.stopping = true;
  }
  // Waiters are woken after the lock is released, and both threads are joined before the server
  // stops.
  s.wake.notify_all();
  s.worker.join();
  s.monitor.join();
  s.server.stop();
}

uint16_t ComfyUiSim::port() const { return impl_->server.port(); }
std::string ComfyUiSim::baseUrl() const { return impl_->server.baseUrl(); }
const fs::path& ComfyUiSim::dataDir() const { return impl_->dir; }

// Returns a copy taken under the lock.
ComfyUiSimOptions ComfyUiSim::options() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->options;
}

void ComfyUiSim::setOptions(const json& changes) {
  std::lock_guard lock(impl_->mutex);
  impl_->setOptionsLocked(changes);
}

void ComfyUiSim::restart() {
  std::lock_guard lock(impl_->mutex);
  impl_->restartLocked();
}

// changes is taken by value so erasing "restart" leaves the caller's JSON alone. It must be
// removed because applyComfyUiOptions rejects unknown keys, and a non-boolean restart throws
// before anything changes.
void ComfyUiSim::Impl::setOptionsLocked(json changes) {
  if (!changes.is_object()) throw std::invalid_argument("options must be a JSON object");
  bool restart = false;
  if (changes.contains("restart")) {
    if (!changes["restart"].is_boolean()) throw std::invalid_argument("bad type for restart");
    restart = changes["restart"].get<bool>();
    changes.erase("restart");
  }
  ComfyUiSimOptions next = options;
  applyComfyUiOptions(next, changes);  // throws before anything changed
  options = std::move(next);
  // The restart runs after the new options are in place, so it sees them.
  if (restart) restartLocked();
  // Every thread waiting on `wake` is woken, even when nothing restarted, so it rereads the
  // options.
  wake.notify_all();
}

}  // namespace tavrin::sim

// The simulator's job runner: one job at a time, node by node, with the messages and history
// entries a real server produces.
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/utf8.h"
#include "core/media/picture_decoder.h"
#include "tools/sim/clip_writer.h"
#include "tools/sim/comfyui_nodes.h"
#include "tools/sim/comfyui_outputs.h"
#include "tools/sim/comfyui_video.h"
#include "tools/sim/comfyui_state.h"

namespace tavrin::sim {

using nlohmann::json;
namespace fs = std::filesystem;

// Milliseconds since the Unix epoch, as stamped on each recorded message.
int64_t comfyTimestamp() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// One card of 24 GiB; a run loads models into 70 % of it, and what a fresh (or released)
// server holds is 10 %.
constexpr double kVramBytes = 25757220864.0;
// Shares of kVramBytes: a run raises vramUsedShare to at least 0.7, and the release node and a
// restart set it back to 0.1.
constexpr double kLoadedShare = 0.7;
constexpr double kIdleShare = 0.1;
constexpr double kMiB = 1024.0 * 1024.0;
// A node of this class drops the simulated memory use when it runs and is never served from the
// cache.
constexpr const char* kReleaseClass = "easy cleanGpuUsed";

// Defaults of 512x512 and batch 1 hold until a graph node names a size.
struct PictureSize {
  int width = 512;
  int height = 512;
  int batch = 1;
  bool given = false;  // the graph names a size
};

// The size the graph asks for: a scaling node's width/height first, else any node with
// width/height inputs (EmptyLatentImage), else 512x512.
PictureSize requestedSize(const json& graph) {
  PictureSize size;
  bool fromScale = false;
  for (const auto& [id, node] : graph.items()) {
    const std::string cls = node.value("class_type", "");
    const json inputs = node.value("inputs", json::object());
    // The batch comes only from an empty latent or image node and is clamped to 1..8.
    if ((cls == "EmptyLatentImage" || cls == "EmptyImage") && inputs.value("batch_size", json()).is_number_integer())
      size.batch = std::clamp(inputs["batch_size"].get<int>(), 1, 8);
    const json w = inputs.value("width", json());
    const json h = inputs.value("height", json());
    // Only a pair of positive integers counts; a node whose width or height is missing, not an
    // integer or not positive is skipped.
    if (!w.is_number_integer() || !h.is_number_integer() || w.get<int>() <= 0 || h.get<int>() <= 0)
      continue;
    const bool scale = cls.find("Scale") != std::string::npos || cls.find("Resize") != std::string::npos;
    // A scale or resize node's size wins over every other node whatever order items() gives. Among
    // other nodes the last one visited wins until a scaler is seen. EmptyLatentImage 1024x768 with
    // ImageScale 640x480 gives 640x480.
    if (scale || !fromScale) {
      size.width = std::clamp(w.get<int>(), 8, 4096);
      size.height = std::clamp(h.get<int>(), 8, 4096);
      size.given = true;
      fromScale = fromScale || scale;
    }
  }
  return size;
}

// An input is a link when it is a two-element array whose first element is the id of a node in the
// graph. Constants and links to unknown ids are skipped, and a node feeding several inputs appears
// once per input.
std::vector<std::string> linkedInputs(const json& graph, const std::string& id) {
  std::vector<std::string> out;
  const json inputs = graph[id].value("inputs", json::object());
  for (const auto& [name, value] : inputs.items())
    if (value.is_array() && value.size() == 2 && value[0].is_string() && graph.contains(value[0].get<std::string>()))
      out.push_back(value[0].get<std::string>());
  return out;
}

// The order a real server runs the nodes the outputs need, leaving out the cached ones: of the
// nodes whose inputs are ready, an output node first, else one that feeds an output, else one
// two steps from an output, else the first listed. So a preview on a cheap branch is shown
// before the main output is made.
std::vector<std::string> executionOrder(const json& graph, const std::vector<std::string>& outputs,
                                        const std::set<std::string>& cached,
                                        const std::function<bool(const std::string&)>& isOutput) {
  // Each needed node that is not cached is listed once, in the order the walk from the outputs
  // finds it.
  std::vector<std::string> pending;  // in the order the server lists them
  std::map<std::string, std::set<std::string>> blocking;  // node → the nodes waiting for it
  std::map<std::string, int> blockCount;
  for (const std::string& output : outputs) {
    // Cached nodes are neither run nor walked through, so their own inputs are left out unless
    // another path needs them.
    if (cached.count(output)) continue;
    std::vector<std::string> stack = {output};
    std::vector<std::pair<std::string, std::string>> links;
    while (!stack.empty()) {
      const std::string id = stack.back();
      stack.pop_back();
      // blockCount also serves as the set of visited nodes across all outputs.
      if (blockCount.count(id)) continue;
      pending.push_back(id);
      blockCount[id] = 0;
      blocking[id];
      for (const std::string& from : linkedInputs(graph, id)) {
        if (cached.count(from)) continue;
        stack.push_back(from);
        links.emplace_back(from, id);
      }
    }
    // Each pair of nodes is counted once through the set insert, so a node feeding two inputs of
    // another unblocks it with one decrement.
    for (const auto& [from, to] : links)
      if (blocking[from].insert(to).second) ++blockCount[to];
  }
  // Depth 1 asks whether a direct dependent is an output, and depth 2 looks one node further;
  // `blocking` holds only dependents that are not cached.
  auto feedsOutput = [&](const std::string& id, int depth) {
    std::function<bool(const std::string&, int)> reach = [&](const std::string& n, int d) {
      for (const std::string& next : blocking[n])
        if (d == 1 ? isOutput(next) : reach(next, d - 1)) return true;
      return false;
    };
    return reach(id, depth);
  };
  std::vector<std::string> order;
  while (!pending.empty()) {
    std::vector<std::string> ready;
    for (const std::string& id : pending)
      if (blockCount[id] == 0) ready.push_back(id);
    // With no node ready, the rest wait on each other and are left out of the order.
    if (ready.empty()) break;  // a cycle: the rest never runs
    std::string pick = ready.front();
    // Among ready nodes: an output first, then one feeding an output directly, then one two steps
    // away; otherwise pick stays the first ready node in pending order.
    [&] {
      for (const std::string& id : ready)
        if (isOutput(id)) return void(pick = id);
      for (int depth = 1; depth <= 2; ++depth)
        for (const std::string& id : ready)
          if (feedsOutput(id, depth)) return void(pick = id);
    }();
    order.push_back(pick);
    pending.erase(std::find(pending.begin(), pending.end(), pick));
    // Running the pick lowers each dependent's count, and a dependent becomes ready when all its
    // inputs have run.
    for (const std::string& next : blocking[pick]) --blockCount[next];
  }
  return order;
}

// A binary preview frame as a server sends it: event 1 (preview), format 2 (PNG), the picture;
// padded after the picture's end to `size`.
std::string previewFrame(int step, size_t size) {
  // An 8-byte header of two big-endian integers, 1 and 2, then an 8x8 PNG whose colour changes
  // with the step.
  std::string frame("\0\0\0\1\0\0\0\2", 8);
  frame += makePng(8, 8, static_cast<uint8_t>(step * 20), 90, 160);
  // Padding only grows the frame; a frame already longer than `size` is sent whole.
  if (frame.size() < size) frame.resize(size, '\0');
  return frame;
}

// progress_state of newer servers: every node's state in one message.
json progressState(const std::string& promptId, const std::string& node, int value, int max,
                   const char* state) {
  return {{"prompt_id", promptId},
          {"nodes", {{node, {{"value", value}, {"max", max}, {"state", state}, {"node_id", node},
                             {"prompt_id", promptId}, {"display_node_id", node},
                             {"parent_node_id", nullptr}, {"real_node_id", node}}}}}};
}

std::string randomLetters(int n) {
  // One generator per thread, seeded once.
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::string out;
  for (int i = 0; i < n; ++i) out += static_cast<char>('a' + rng() % 26);
  return out;
}

void writeBytes(const fs::path& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A node failing at run time, as execution_error reports it.
struct NodeFailure {
  std::string message;
  std::string type;  // the exception's type
};

// What a LoadImage node's `image` names: the file and its folder ("name.png [output]").
std::pair<std::string, std::string> annotatedFile(const json& value) {
  // A value that is not a string gives an empty name, so the path names the folder itself and
  // decoding fails at run time.
  std::string name = value.is_string() ? value.get<std::string>() : "";
  std::string type = "input";
  // A " [output]" or " [temp]" suffix picks the folder and is cut off; without one the folder is
  // input. "cat.png [temp]" gives ("cat.png", "temp").
  for (const char* t : {"input", "output", "temp"}) {
    const std::string suffix = std::string(" [") + t + "]";
    if (name.ends_with(suffix)) {
      name.resize(name.size() - suffix.size());
      type = t;
    }
  }
  return {name, type};
}

// A missing file reads as empty bytes, which then fail to decode rather than failing to open.
std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The picture a loading node gives; throws NodeFailure as the real nodes fail (a file or data
// that is not a picture fails here, at run time, not when the prompt is checked).
Picture loadPicture(const fs::path& dir, const std::string& cls, const json& inputs) {
  if (cls == "LoadImage") {
    const auto [name, type] = annotatedFile(inputs.value("image", json()));
    const fs::path path = dir / type / name;
    try {
      return decodePicture(readBytes(path));
    } catch (const Error&) {
      throw NodeFailure{"cannot identify image file '" + path.string() + "'", "PIL.UnidentifiedImageError"};
    }
  }
  // easy loadImageBase64: bare Base64, or a data: address.
  std::string text = inputs.value("base64_data", json()).is_string() ? inputs["base64_data"].get<std::string>() : "";
  // Drops everything up to and including the first comma: "data:image/png;base64,AAAA" leaves
  // "AAAA". A data: address without a comma leaves nothing.
  if (text.starts_with("data:")) text.erase(0, text.find(',') == std::string::npos ? text.size() : text.find(',') + 1);
  std::string bytes;
  try {
    bytes = base64Decode(text);
  } catch (const Error&) {
    // Base64 and picture failures become the messages and exception types the real nodes report.
    throw NodeFailure{"Incorrect padding", "binascii.Error"};
  }
  try {
    return decodePicture(bytes);
  } catch (const Error&) {
    throw NodeFailure{"cannot identify image file <_io.BytesIO object at 0x7f3a2c1b2e30>", "PIL.UnidentifiedImageError"};
  }
}

// The two loader classes whose pictures are kept per node, in the job and in the cache.
bool loadsPicture(const std::string& cls) { return cls == "LoadImage" || cls == "easy loadImageBase64"; }

// The loaded pictures an output node is made from: those of the loading nodes it depends on,
// in node id order.
std::vector<Picture> sourcesOf(const json& graph, const std::string& output, const std::map<std::string, Picture>& pictures) {
  // Walks every node upstream of the output, the output included, once each.
  std::set<std::string> seen;
  std::vector<std::string> stack = {output};
  while (!stack.empty()) {
    const std::string id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    for (const std::string& from : linkedInputs(graph, id)) stack.push_back(from);
  }
  std::vector<std::string> loaders;
  for (const std::string& id : seen)
    if (pictures.count(id)) loaders.push_back(id);
  // Shorter ids come first, so decimal ids sort by number: "9" before "10".
  std::sort(loaders.begin(), loaders.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  std::vector<Picture> out;
  for (const std::string& id : loaders) out.push_back(pictures.at(id));
  return out;
}

// How long the speech an audio output saves lasts: its line's characters at the options' pace
// (at least half a second), when a text-to-speech node upstream speaks one.
std::optional<double> spokenSeconds(const json& graph, const std::string& output, const ComfyUiSimOptions& opts) {
  std::set<std::string> seen;
  std::vector<std::string> stack = {output};
  while (!stack.empty()) {
    const std::string id = stack.back();
    stack.pop_back();
    if (!seen.insert(id).second) continue;
    // Stops at the first text-to-speech node met on a depth-first walk upstream.
    if (graph[id].value("class_type", "") == "easy indexTTSGenerateSimple") {
      const json text = graph[id].value("inputs", json::object()).value("text", json());
      const std::string line = text.is_string() ? text.get<std::string>() : "";
      // Length in UTF-8 characters times the pace, never below 0.5 s: 10 characters at 0.2 s each
      // gives 2 s.
      return std::max(0.5, static_cast<double>(utf8Length(line)) * opts.speechSecondsPerChar);
    }
    for (const std::string& from : linkedInputs(graph, id)) stack.push_back(from);
  }
  return std::nullopt;
}

// Writes the files of one output node and returns its `output` entry, in the real shapes:
// images → images, audio → audio, SaveVideo → images + animated, VHS_VideoCombine → gifs.
json makeOutput(const fs::path& dir, std::map<std::string, int>& counters, const ComfyNodeKind& kind,
                const json& inputs, const PictureSize& size, const std::vector<Picture>& sources,
                const ComfyClipShape& clipShape, const ComfyUiSimOptions& opts, double audioSeconds) {
  // A VHS_VideoCombine told not to save writes its clip to the temp folder, under its own name.
  const json saveOutput = inputs.value("save_output", json(true));
  // Temp kinds always write to temp; VHS_VideoCombine does so only when save_output is the boolean
  // false.
  const bool temp = kind.temp || (kind.output == ComfyOutputKind::videoCombine && saveOutput.is_boolean() &&
                                  !saveOutput.get<bool>());
  const std::string type = temp ? "temp" : "output";
  std::string prefix = kind.defaultPrefix;
  if (const json p = inputs.value("filename_prefix", json()); p.is_string() && !p.get<std::string>().empty())
    prefix = p.get<std::string>();
  // Temp outputs drop any given prefix for a fresh random one.
  if (kind.temp) prefix = "ComfyUI_temp_" + randomLetters(5);
  std::string subfolder;
  std::string base = prefix;
  // The part before the last slash becomes the subfolder: "shots/a" gives folder "shots" and base
  // "a".
  if (const size_t slash = prefix.rfind('/'); slash != std::string::npos) {
    subfolder = prefix.substr(0, slash);
    base = prefix.substr(slash + 1);
  }
  const fs::path sub(subfolder);
  // Refuses an absolute subfolder, any ".." part, and an empty or dot base, with the real server's
  // message, so files stay under dir/type.
  bool safe = !sub.is_absolute() && !base.empty() && base != "." && base != "..";
  for (const auto& part : sub)
    if (part == "..") safe = false;
  if (!safe) throw std::runtime_error("Saving image outside the output folder is not allowed.");
  const fs::path folder = dir / type / sub;
  fs::create_directories(folder);
  // Counters are keyed by folder, subfolder, base and extension, and live in the caller's map: two
  // image saves with prefix "ComfyUI" write ComfyUI_00001_.png, then ComfyUI_00002_.png.
  auto next = [&](const char* ext) { return ++counters[type + "/" + subfolder + "/" + base + ext]; };
  auto entry = [&](const std::string& filename) {
    return json{{"filename", filename}, {"subfolder", subfolder}, {"type", type}};
  };
  // Clips always have the index first; codec and padding come from the options.
  const ClipShape clip = {.width = clipShape.width, .height = clipShape.height, .frames = clipShape.frames,
                         .fps = clipShape.fps, .faststart = true, .codec = opts.videoCodec,
                         .minBytes = opts.videoMinBytes};
  switch (kind.output) {
    case ComfyOutputKind::image: {
      json images = json::array();
      for (int i = 0; i < size.batch; ++i) {
        const int n = next(".png");
        const std::string name = fmt::format("{}_{:05}_.png", base, n);
        // Without sources each picture takes its colours from its counter, so consecutive files
        // differ; with sources the loaded pictures are tiled.
        writeBytes(folder / name, sources.empty() ? makePng(size.width, size.height, static_cast<uint8_t>(60 + n * 37),
                                                            static_cast<uint8_t>(120 + n * 53), 200)
                                                  : tiledPng(size.width, size.height, sources));
        images.push_back(entry(name));
      }
      return {{"images", images}};
    }
    case ComfyOutputKind::audio: {
      const std::string name = fmt::format("{}_{:05}_.wav", base, next(".wav"));
      writeBytes(folder / name, makeWav(audioSeconds));
      return {{"audio", json::array({entry(name)})}};
    }
    case ComfyOutputKind::video: {
      const std::string name = fmt::format("{}_{:05}_.mp4", base, next(".mp4"));
      writeBytes(folder / name, clipBytes(clip));
      return {{"images", json::array({entry(name)})}, {"animated", json::array({true})}};
    }
    case ComfyOutputKind::videoCombine: {
      const int n = next(".mp4");
      // VHS_VideoCombine names have no trailing underscore, unlike the other savers. The workflow
      // name with the same number is reported but not written.
      const std::string name = fmt::format("{}_{:05}.mp4", base, n);
      writeBytes(folder / name, clipBytes(clip));
      json e = entry(name);
      // The format echoes the node's string input, else "video/h264-mp4".
      e["format"] = inputs.value("format", json()).is_string() ? inputs["format"] : json("video/h264-mp4");
      e["frame_rate"] = clip.fps;
      e["workflow"] = fmt::format("{}_{:05}.png", base, n);
      e["fullpath"] = (folder / name).string();
      return {{"gifs", json::array({e})}};
    }
    case ComfyOutputKind::none:
      break;
  }
  return json::object();
}

}  // namespace

int ComfyUiSim::Impl::queueRemaining() const {
  // The running job counts as one still remaining.
  return static_cast<int>(queue.size()) + (running ? 1 : 0);
}

void ComfyUiSim::Impl::sendTo(const std::string& clientId, const std::string& type, const json& data) {
  // A job without a client id sends nothing here; only sendInterrupted broadcasts instead.
  if (clientId.empty()) return;
  const std::string text = json({{"type", type}, {"data", data}}).dump();
  std::lock_guard lock(mutex);
  // The send happens under the mutex, so the socket cannot be dropped or erased meanwhile.
  if (const auto it = sockets.find(clientId); it != sockets.end()) it->second->send(text);
}

void ComfyUiSim::Impl::sendInterrupted(const std::string& clientId, const json& data) {
  if (clientId.empty()) return broadcast("execution_interrupted", data);
  sendTo(clientId, "execution_interrupted", data);
}

void ComfyUiSim::Impl::sendBinaryTo(const std::string& clientId, const std::string& bytes) {
  if (clientId.empty()) return;
  std::lock_guard lock(mutex);
  if (const auto it = sockets.find(clientId); it != sockets.end()) it->second->sendBinary(bytes);
}

void ComfyUiSim::Impl::broadcast(const std::string& type, const json& data) {
  std::lock_guard lock(mutex);
  broadcastLocked(type, data);
}

// The caller holds the mutex.
void ComfyUiSim::Impl::broadcastLocked(const std::string& type, const json& data) {
  const std::string text = json({{"type", type}, {"data", data}}).dump();
  for (const auto& [id, socket] : sockets) socket->send(text);
}

json ComfyUiSim::Impl::statusData() const {
  return {{"status", {{"exec_info", {{"queue_remaining", queueRemaining()}}}}}};
}

void ComfyUiSim::Impl::broadcastStatus() {
  std::lock_guard lock(mutex);
  broadcastLocked("status", statusData());
}

void ComfyUiSim::Impl::workLoop() {
  for (;;) {
    ComfyJob job;
    {
      std::unique_lock lock(mutex);
      // holdQueue keeps queued jobs waiting; stopping ends the loop even with jobs still queued.
      wake.wait(lock, [&] { return stopping || (!queue.empty() && !options.holdQueue); });
      if (stopping) return;
      job = std::move(queue.front());
      queue.pop_front();
      // The interrupt and abandon flags are reset for each job, so an earlier interrupt does not
      // reach the next one.
      running = job;
      interrupted = false;
      abandoned = false;
    }
    runJob(job);
    std::lock_guard lock(mutex);
    // runJob clears `running` itself when it writes the history entry; after an early return, on a
    // stop or restart, this is what clears it.
    running.reset();  // already done unless the run was abandoned
    abandoned = false;
    wake.notify_all();
  }
}

void ComfyUiSim::Impl::restartLocked() {
  queue.clear();
  // A running job is not cut off here: `abandoned` ends its waits, and its node loop returns at
  // the next check.
  if (running) abandoned = true;
  history = json::object();
  historyOrder.clear();
  nodeCache.clear();
  vramUsedShare = kIdleShare;
  nextNumber = 0;
  // A restarted server has lost every connection.
  for (const auto& [id, socket] : sockets) socket->drop();
  sockets.clear();
  wake.notify_all();
}

nlohmann::json ComfyUiSim::Impl::monitorData(bool busy, unsigned noise) const {
  double used = kVramBytes * vramUsedShare;
  // Drift adds between -64 and +64 MiB, depending on the noise.
  if (options.crystoolsDrift) used += (static_cast<double>(noise % 129) - 64) * kMiB;
  if (options.crystoolsForm == "devices") {
    // The older list form: megabytes, free rather than used, every device of the machine.
    return {{"devices",
             json::array({{{"name", "cpu"}, {"type", "cpu"}, {"index", nullptr},
                           {"vram_total", 32768}, {"vram_free", 20480}},
                          {{"name", "cuda:0 NVIDIA GeForce RTX 4090 : cudaMallocAsync"}, {"type", "cuda"},
                           {"index", 0}, {"vram_total", std::round(kVramBytes / kMiB)},
                           {"vram_free", std::round((kVramBytes - used) / kMiB)}}})}};
  }
  json data = {{"cpu_utilization", 10 + noise % 30},
               {"ram_total", 34359738368.0},
               {"ram_used", 12884901888.0},
               {"ram_used_percent", 37.5},
               {"hdd_total", -1},
               {"hdd_used", -1},
               {"hdd_used_percent", -1}};
  if (options.cpu) {
    // A machine without a graphics card: one entry of -1 values.
    data["device_type"] = "cpu";
    data["gpus"] = json::array({{{"gpu_utilization", -1}, {"gpu_temperature", -1}, {"vram_total", -1},
                                 {"vram_used", -1}, {"vram_used_percent", -1}}});
    return data;
  }
  data["device_type"] = "cuda";
  // Busy reports 90 to 99 % and 71 degrees; idle reports 0 to 4 % and 45.
  data["gpus"] = json::array({{{"gpu_utilization", busy ? 90 + noise % 10 : noise % 5},
                               {"gpu_temperature", busy ? 71 : 45},
                               {"vram_total", kVramBytes},
                               {"vram_used", used},
                               {"vram_used_percent", 100 * used / kVramBytes}}});
  return data;
}

void ComfyUiSim::Impl::monitorLoop() {
  std::mt19937 rng{std::random_device{}()};
  std::unique_lock lock(mutex);
  while (!stopping) {
    // Waits the interval or until stopping. The crystools option is read each round, so switching
    // it on needs no restart.
    wake.wait_for(lock, options.crystoolsEvery, [&] { return stopping; });
    if (stopping || !options.crystools) continue;
    json data = monitorData(running.has_value(), rng());
    // The lock is released around the broadcast because broadcast takes the mutex itself.
    lock.unlock();
    broadcast("crystools.monitor", data);
    lock.lock();
  }
}

void ComfyUiSim::Impl::runJob(const ComfyJob& job) {
  // The options are copied once, so the whole run sees one consistent set even if they change
  // meanwhile.
  ComfyUiSimOptions opts;
  {
    std::lock_guard lock(mutex);
    opts = options;
  }
  json messages = json::array();
  // Each emitted message is stamped and kept for the history entry's list; executing, progress and
  // binary frames go only to the socket.
  auto record = [&](const std::string& type, json& data) {
    data["prompt_id"] = job.id;
    data["timestamp"] = comfyTimestamp();
    messages.push_back(json::array({type, data}));
  };
  auto emit = [&](const std::string& type, json data) {
    record(type, data);
    sendTo(job.clientId, type, data);
  };
  // Sleeps; false when the server stops meanwhile, or (when asked) the job is interrupted.
  auto pause = [&](std::chrono::milliseconds d, bool interruptible) {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, d, [&] { return stopping || abandoned || (interruptible && interrupted); });
    return !stopping && !abandoned && !(interruptible && interrupted);
  };
  auto isStopping = [&] {
    std::lock_guard lock(mutex);
    return stopping || abandoned;
  };
  auto isInterrupted = [&] {
    std::lock_guard lock(mutex);
    return interrupted;
  };

  const json& graph = job.graph;
  json catalogue;
  {
    std::lock_guard lock(mutex);
    catalogue = catalogueLocked();
  }
  // An output is a node whose class the catalogue marks output_node; classes missing from the
  // catalogue are not outputs.
  const auto isOutput = [&](const std::string& id) {
    const std::string cls = graph[id].value("class_type", "");
    return catalogue.contains(cls) && catalogue[cls].value("output_node", false);
  };
  // The order with nothing cached, used only to name the last node as the failing one when
  // failNode is empty.
  const std::vector<std::string> everything = executionOrder(graph, job.outputNodes, {}, isOutput);
  const std::string failingNode =
      opts.fail != ComfyUiFailure::nodeError ? std::string()
      : !opts.failNode.empty()               ? opts.failNode
      : everything.empty()                   ? std::string()
                                             : everything.back();
  const PictureSize size = requestedSize(graph);

  {
    std::lock_guard lock(mutex);
    // Loading only raises the share; a higher share already held stays.
    vramUsedShare = std::max(vramUsedShare, kLoadedShare);
  }
  broadcastStatus();
  emit("execution_start", json::object());
  // dropSocket cuts the client's connection right after execution_start while the run itself goes
  // on.
  if (opts.fail == ComfyUiFailure::dropSocket) {
    std::lock_guard lock(mutex);
    if (const auto it = sockets.find(job.clientId); it != sockets.end()) it->second->drop();
  }
  // A node's definition for the cache; a loaded file counts with its bytes, so a picture
  // uploaded again under the same name is loaded again.
  auto definitionOf = [&](const std::string& id) {
    std::string definition = graph[id].dump();
    if (graph[id].value("class_type", "") == "LoadImage") {
      const auto [name, type] = annotatedFile(graph[id].value("inputs", json::object()).value("image", json()));
      definition += std::to_string(std::hash<std::string>{}(readBytes(dir / type / name)));
    }
    return definition;
  };
  // A node runs again only when it or something it depends on changed since it last ran.
  std::set<std::string> cached;
  if (opts.cache) {
    // Inputs before the nodes that read them.
    std::vector<std::string> needed;
    std::set<std::string> seen;
    // A post-order walk from the outputs puts each node after its inputs, so their cache state is
    // settled before the node is checked.
    std::function<void(const std::string&)> visit = [&](const std::string& id) {
      if (!seen.insert(id).second) return;
      for (const std::string& from : linkedInputs(graph, id)) visit(from);
      needed.push_back(id);
    };
    for (const std::string& id : job.outputNodes) visit(id);
    std::lock_guard lock(mutex);
    for (const std::string& id : needed) {
      const auto it = nodeCache.find(id);
      // A node is reused only when a stored run exists and its definition matches the current one.
      if (it == nodeCache.end() || it->second.definition != definitionOf(id)) continue;
      if (id == failingNode) continue;
      // A memory-release node does its work every time it is queued.
      if (graph[id].value("class_type", "") == kReleaseClass) continue;
      // In forever mode progress nodes are never cached, so the sampling loop always runs.
      if (opts.forever && comfyNodeKind(graph[id].value("class_type", "")).reportsProgress) continue;
      bool inputsCached = true;
      // A node is cached only if all its linked inputs are, so one changed node reruns everything
      // downstream: a new seed reruns the sampler and its savers while loaders stay cached.
      for (const std::string& from : linkedInputs(graph, id)) inputsCached = inputsCached && cached.count(from) > 0;
      if (inputsCached) cached.insert(id);
    }
  }
  // Sent even when nothing is cached.
  emit("execution_cached", {{"nodes", cached}});
  const std::vector<std::string> order = executionOrder(graph, job.outputNodes, cached, isOutput);

  json outputs = json::object();
  json meta = json::object();
  std::vector<std::string> executed;
  bool ok = true;
  // Builds the real server's execution_error; `executed` lists the nodes that finished before the
  // failing one.
  auto fail = [&](const std::string& id, const std::string& cls, const std::string& message,
                  const std::string& exceptionType, json currentInputs = json::object()) {
    emit("execution_error",
         {{"node_id", id},
          {"node_type", cls},
          {"executed", executed},
          {"exception_message", message},
          {"exception_type", exceptionType},
          {"traceback", {"  File \"execution.py\", line 327, in execute\n",
                         "  File \"nodes.py\", line 1, in " + cls + "\n"}},
          {"current_inputs", std::move(currentInputs)},
          {"current_outputs", job.outputNodes}});
    ok = false;
  };
  auto interruptedAt = [&](const std::string& id, const std::string& cls) {
    json data = {{"node_id", id}, {"node_type", cls}, {"executed", executed}};
    record("execution_interrupted", data);
    sendInterrupted(job.clientId, data);
    ok = false;
  };
  auto addMeta = [&](const std::string& id) {
    meta[id] = {{"node_id", id}, {"display_node", id}, {"parent_node", nullptr}, {"real_node_id", id}};
  };

  std::map<std::string, Picture> pictures;  // by loading node
  {
    std::lock_guard lock(mutex);
    // Cached loaders give back their stored pictures, so outputs that run now can still tile them.
    for (const std::string& id : cached)
      if (loadsPicture(graph[id].value("class_type", ""))) pictures[id] = nodeCache[id].picture;
  }
  // Cached output nodes tell their earlier output again.
  for (const std::string& id : job.outputNodes) {
    if (!cached.count(id)) continue;
    json output;
    {
      std::lock_guard lock(mutex);
      output = nodeCache[id].output;
    }
    // A cached output node with no stored output is not reported again.
    if (output.is_null()) continue;
    outputs[id] = output;
    addMeta(id);
    sendTo(job.clientId, "executed", {{"node", id}, {"display_node", id}, {"output", output}, {"prompt_id", job.id}});
  }

  for (const std::string& id : order) {
    const std::string cls = graph[id].value("class_type", "");
    const json inputs = graph[id].value("inputs", json::object());
    sendTo(job.clientId, "executing", {{"node", id}, {"display_node", id}, {"prompt_id", job.id}});
    // An interrupt takes effect between nodes: the node about to run reports it.
    if (isInterrupted()) {
      interruptedAt(id, cls);
      // Leaving the loop with ok false skips execution_success; the history entry is still
      // written, with status error.
      break;
    }
    const ComfyNodeKind kind = comfyNodeKind(cls);
    bool stoppedHere = false;
    if (kind.reportsProgress) {
      const json stepsValue = inputs.value("steps", json());
      // Steps come from the node, clamped to 1..1000, default 20; workPerNode is split over them
      // with at least 1 ms each: 2000 ms over 20 steps gives 100 ms.
      const int steps = stepsValue.is_number_integer() ? std::clamp(stepsValue.get<int>(), 1, 1000) : 20;
      const auto perStep = std::max(std::chrono::milliseconds(1), opts.workPerNode / steps);
      for (int i = 1; opts.forever || i <= steps; ++i) {
        if (!pause(perStep, true)) {
          stoppedHere = true;
          break;
        }
        // In forever mode the value wraps through 1..steps again and again: with 20 steps, i = 21
        // reports 1.
        const int value = (i - 1) % steps + 1;
        sendTo(job.clientId, "progress", {{"value", value}, {"max", steps}, {"prompt_id", job.id}, {"node", id}});
        if (opts.newMessages)
          sendTo(job.clientId, "progress_state", progressState(job.id, id, value, steps, "running"));
        if (opts.previews) sendBinaryTo(job.clientId, previewFrame(value, opts.previewBytes));
      }
      if (opts.newMessages && !stoppedHere)
        sendTo(job.clientId, "progress_state", progressState(job.id, id, steps, steps, "finished"));
    } else {
      // Other nodes wait the full work time, and only a stop or restart ends that wait early.
      stoppedHere = !pause(opts.workPerNode, false);
    }
    if (isStopping()) return;  // the server is going away (or restarting): no more messages
    if (stoppedHere) {         // interrupted inside a sampler
      interruptedAt(id, cls);
      break;
    }
    // The chosen node fails after its work time, with the options' message and a RuntimeError
    // type.
    if (id == failingNode) {
      fail(id, cls, opts.errorMessage, "RuntimeError");
      break;
    }
    ComfyNodeKind outputKind = kind;
    json outputInputs = inputs;
    PictureSize outputSize = size;
    std::vector<Picture> sources;
    if (loadsPicture(cls)) {
      try {
        pictures[id] = loadPicture(dir, cls, inputs);
      } catch (const NodeFailure& f) {
        json current = json::object();
        // current_inputs lists only constant inputs, each wrapped in a one-element array; links
        // are left out.
        for (const auto& [name, value] : inputs.items())
          if (!value.is_array()) current[name] = json::array({value});
        fail(id, cls, f.message, f.type, current);
        break;
      }
      // The Base64 loader shows what it loaded, unless told to hide it.
      const json showValue = inputs.value("image_output", json("Preview"));
      const std::string show = showValue.is_string() ? showValue.get<std::string>() : "";
      if (cls == "easy loadImageBase64" && (show == "Preview" || show == "Save")) {
        // The loader is then treated as an image saver of its own picture, at that picture's size
        // with batch 1, named by save_prefix.
        outputKind = {ComfyOutputKind::image, show == "Preview", false, "ComfyUI"};
        outputInputs = {{"filename_prefix", inputs.value("save_prefix", json("ComfyUI"))}};
        outputSize = {pictures[id].width(), pictures[id].height(), 1, true};
        sources = {pictures[id]};
      }
    } else if (kind.output == ComfyOutputKind::image) {
      sources = sourcesOf(graph, id, pictures);
      // When the graph names no size, the first source's size is used.
      if (!size.given && !sources.empty()) {
        outputSize.width = sources.front().width();
        outputSize.height = sources.front().height();
      }
    }
    // Sends batch pictures as binary frames, each a tiling of the sources, with progress values 0
    // to batch-1.
    if (cls == "SaveImageWebsocket") {
      // The pictures go out over the socket only, each after a progress message.
      const std::vector<Picture> from = sourcesOf(graph, id, pictures);
      const int width = size.given || from.empty() ? size.width : from.front().width();
      const int height = size.given || from.empty() ? size.height : from.front().height();
      for (int i = 0; i < size.batch; ++i) {
        sendTo(job.clientId, "progress", {{"value", i}, {"max", size.batch}, {"prompt_id", job.id}, {"node", id}});
        std::string frame("\0\0\0\1\0\0\0\2", 8);
        frame += tiledPng(width, height, from);
        if (frame.size() < opts.previewBytes) frame.resize(opts.previewBytes, '\0');
        sendBinaryTo(job.clientId, frame);
      }
    }
    if (outputKind.output != ComfyOutputKind::none) {
      try {
        ComfyClipShape clipShape;
        if (outputKind.output == ComfyOutputKind::video || outputKind.output == ComfyOutputKind::videoCombine)
          clipShape = requestedClipShape(graph, id, pictures, {size.width, size.height, opts.videoFrames, 8});
        // The audio length comes from the upstream speech line when there is one, else from the
        // options.
        const double seconds = outputKind.output == ComfyOutputKind::audio
                                   ? spokenSeconds(graph, id, opts).value_or(opts.audioSeconds)
                                   : opts.audioSeconds;
        json output =
            makeOutput(dir, fileCounters, outputKind, outputInputs, outputSize, sources, clipShape, opts, seconds);
        outputs[id] = output;
        addMeta(id);
        sendTo(job.clientId, "executed",
               {{"node", id}, {"display_node", id}, {"output", output}, {"prompt_id", job.id}});
      } catch (const std::exception& e) {
        fail(id, cls, e.what(), "Exception");
        break;
      }
    }
    executed.push_back(id);
    std::lock_guard lock(mutex);
    if (cls == kReleaseClass) vramUsedShare = kIdleShare;
    // The cache entry keeps the definition at run time, the node's output (null for nodes that are
    // not outputs) and its loaded picture, if any.
    nodeCache[id] = {definitionOf(id), outputs.value(id, json()), pictures.count(id) ? pictures[id] : Picture()};
  }

  if (ok) emit("execution_success", json::object());
  // Like a real server, the history entry is written just after the run's last message, so a
  // client reading it right after execution_success may find nothing yet.
  if (opts.historyDelay.count() > 0 && !pause(opts.historyDelay, false)) return;
  json status = {{"status_str", ok ? "success" : "error"}, {"completed", ok}, {"messages", messages}};
  // The prompt array in the real server's shape: number, id, graph, extra data, output ids.
  json entry = {{"prompt", json::array({job.number, job.id, graph, job.extra, job.outputNodes})},
                {"outputs", outputs},
                {"status", status},
                {"meta", meta}};
  {
    std::lock_guard lock(mutex);
    history[job.id] = std::move(entry);
    historyOrder.push_back(job.id);
    // `running` is cleared before the status broadcast, so queue_remaining already counts this job
    // as done.
    running.reset();
    interrupted = false;
  }
  broadcastStatus();
  // An executing message with a null node marks the end of the prompt for the client.
  sendTo(job.clientId, "executing", {{"node", nullptr}, {"prompt_id", job.id}});
}

}  // namespace tavrin::sim

/*
 * Works out the size, frame count and rate of a simulated clip by walking the graph backwards,
 * breadth first, from the output node and taking the first usable numbers the nodes met hold. A
 * number is a literal, a whole numeric string, or a link to a node whose inputs hold a constant
 * under one of a few keys. Rate, frame count and size each come from the nearest node that gives
 * them. Frame-interpolation multipliers and longer-edge and divisibility limits then adjust the
 * result, and the final values are clamped. The loaded pictures supply a size when a node scales
 * one or the graph names no size.
 */
#include "tools/sim/comfyui_video.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <optional>
#include <set>
#include <vector>

namespace tavrin::sim {

using nlohmann::json;

namespace {

// A link in an API-format graph is a two-element array of source node id and output index, such as
// ["1", 0].
bool isLink(const json& value) {
  return value.is_array() && value.size() == 2 && value[0].is_string() && value[1].is_number_integer();
}

// A missing node, a node that is not an object, or inputs that are not an object all give an empty
// object, so callers need no checks of their own.
json inputsOf(const json& graph, const std::string& id) {
  if (!graph.contains(id) || !graph[id].is_object()) return json::object();
  const json inputs = graph[id].value("inputs", json::object());
  return inputs.is_object() ? inputs : json::object();
}

// The nodes `from` depends on, nearest first (`from` itself first).
std::vector<std::string> upstream(const json& graph, const std::string& from) {
  // The seen set keeps shared ancestors and cycles from being visited twice, so the walk ends and
  // lists each node once. Links to ids absent from the graph are skipped.
  std::vector<std::string> order;
  std::set<std::string> seen = {from};
  std::deque<std::string> next = {from};
  while (!next.empty()) {
    const std::string id = next.front();
    next.pop_front();
    order.push_back(id);
    const json inputs = inputsOf(graph, id);
    // nlohmann::json objects iterate in sorted key order, so sources found at the same distance
    // are queued by input name.
    for (const auto& [name, value] : inputs.items()) {
      if (!isLink(value)) continue;
      const std::string source = value[0].get<std::string>();
      if (graph.contains(source) && seen.insert(source).second) next.push_back(source);
    }
  }
  return order;
}

// A string counts only if stod consumes all of it: "16" gives 16, while "16px" stops after two
// characters and gives nothing. stod throws on text with no number or one out of range; that is
// caught as not a number.
std::optional<double> plainNumber(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {  // option lists hold numbers as text ("16")
    const std::string text = value.get<std::string>();
    size_t used = 0;
    try {
      const double n = std::stod(text, &used);
      if (used == text.size()) return n;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

// A number input: given, or held by the constant node it links to.
std::optional<double> numberInput(const json& graph, const json& inputs, const char* name) {
  if (!inputs.contains(name)) return std::nullopt;
  const json& value = inputs[name];
  if (!isLink(value)) return plainNumber(value);
  // Only the linked node's own inputs are read, and only a plain numeric value; the link's output
  // index is ignored, and a source whose value is itself a link gives nothing.
  const json source = inputsOf(graph, value[0].get<std::string>());
  for (const char* key : {"value", "Number", "int", "float", "number"})
    if (source.contains(key) && source[key].is_number()) return source[key].get<double>();
  return std::nullopt;
}

// A usable size, length or rate; absurd values count as not given.
std::optional<double> positive(std::optional<double> n) {
  // Zero, negatives and anything above a million count as absent, so 1e300 or fps 0 fall back to
  // other nodes or the fallback.
  if (n && *n > 0 && *n <= 1e6) return n;
  return std::nullopt;
}

// The first loaded picture among the nodes `from` depends on, in node id order.
const Picture* firstPicture(const json& graph, const std::string& from, const std::map<std::string, Picture>& pictures) {
  std::vector<std::string> loaders;
  for (const std::string& id : upstream(graph, from))
    if (pictures.count(id) && !pictures.at(id).empty()) loaders.push_back(id);
  if (loaders.empty()) return nullptr;
  // Shorter ids sort first, then by text, so purely numeric ids come out in numeric order ("9"
  // before "10"). The chosen loader is the lowest id, not the nearest.
  std::sort(loaders.begin(), loaders.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return &pictures.at(loaders.front());
}

int roundTo(double value, int multiple) {
  if (multiple <= 1) return static_cast<int>(std::lround(value));
  // Rounds to the nearest multiple, but never below one multiple: 666.67 with 16 gives
  // lround(41.67)=42, so 672; 5 with 16 gives 0, raised to 16.
  return std::max(multiple, static_cast<int>(std::lround(value / multiple)) * multiple);
}

}  // namespace

ComfyClipShape requestedClipShape(const json& graph, const std::string& output,
                                  const std::map<std::string, Picture>& pictures, const ComfyClipShape& fallback) {
  ComfyClipShape shape = fallback;
  const std::vector<std::string> nodes = upstream(graph, output);

  // On each node frame_rate is tried before fps, and the first node in walk order with either
  // wins; the output itself comes first.
  for (const std::string& id : nodes) {
    const json inputs = inputsOf(graph, id);
    const auto rate = positive(numberInput(graph, inputs, "frame_rate"));
    const auto fps = rate ? rate : positive(numberInput(graph, inputs, "fps"));
    if (fps) {
      shape.fps = std::min(*fps, 240.0);
      break;
    }
  }

  bool framesGiven = false;
  for (const std::string& id : nodes) {
    const json inputs = inputsOf(graph, id);
    for (const char* name : {"length", "frames_number", "frame_count", "num_frames", "video_length"})
      if (const auto n = positive(numberInput(graph, inputs, name))) {
        shape.frames = static_cast<int>(std::lround(*n));
        framesGiven = true;
        break;
      }
    if (framesGiven) break;
  }
  // Every interpolation node on the path applies, each multiplying in turn. For example, 9 frames
  // with multiplier 3 give (9-1)*3+1 = 25. A multiplier below 2 is ignored, and one above 100 is
  // cut to 100.
  for (const std::string& id : nodes) {
    if (graph[id].value("class_type", "").find("VFI") == std::string::npos) continue;
    const auto m = positive(numberInput(graph, inputsOf(graph, id), "multiplier"));
    if (m && *m >= 2) {
      const int times = static_cast<int>(std::lround(std::min(*m, 100.0)));
      shape.frames = std::min(10000, (shape.frames - 1) * times + 1);
    }
  }

  bool sized = false;
  for (const std::string& id : nodes) {
    const json inputs = inputsOf(graph, id);
    for (const auto& [w, h] : {std::pair{"resize_type.width", "resize_type.height"}, std::pair{"width", "height"}}) {
      const auto width = positive(numberInput(graph, inputs, w));
      const auto height = positive(numberInput(graph, inputs, h));
      if (width && height) {
        shape.width = static_cast<int>(std::lround(*width));
        shape.height = static_cast<int>(std::lround(*height));
        sized = true;
        break;
      }
    }
    if (sized) break;
    // Checked only when this node has no width and height pair, so a nearer node with explicit
    // numbers wins. Example: picture 300x200, length 1000 gives scale 3.33, so 1000 and 666.67.
    // Rounded to 16, these become lround(62.5)=63 → 1008 and 42 → 672.
    if (const auto length = positive(numberInput(graph, inputs, "scale_to_length"))) {
      const Picture* source = firstPicture(graph, id, pictures);
      const double w = source ? source->width() : fallback.width;
      const double h = source ? source->height() : fallback.height;
      const auto multipleOf = positive(numberInput(graph, inputs, "round_to_multiple"));
      const int multiple = multipleOf ? static_cast<int>(std::lround(*multipleOf)) : 1;
      const double scale = *length / std::max(w, h);
      shape.width = roundTo(w * scale, multiple);
      shape.height = roundTo(h * scale, multiple);
      sized = true;
      break;
    }
  }
  // With no size from any node, the clip takes the first loaded picture's size, else keeps the
  // fallback.
  if (!sized)
    if (const Picture* source = firstPicture(graph, output, pictures)) {
      shape.width = source->width();
      shape.height = source->height();
    }
  // Limits apply in walk order on every node carrying them. Example: 2000x1000 with longer_edge
  // 1000 becomes 1000x500. divisible_by truncates downward: 1008 with 32 gives 31*32 = 992, and
  // 672 stays 672.
  for (const std::string& id : nodes) {
    const json inputs = inputsOf(graph, id);
    if (const auto limit = positive(numberInput(graph, inputs, "longer_edge"))) {
      const int longer = std::max(shape.width, shape.height);
      if (longer > *limit) {
        shape.width = static_cast<int>(std::lround(shape.width * *limit / longer));
        shape.height = static_cast<int>(std::lround(shape.height * *limit / longer));
      }
    }
    if (const auto d = positive(numberInput(graph, inputs, "divisible_by")); d && *d >= 2) {
      const int by = static_cast<int>(std::lround(*d));
      shape.width = std::max(by, shape.width / by * by);
      shape.height = std::max(by, shape.height / by * by);
    }
  }

  // The final clamps hold even when the fallback or pictures are out of range.
  shape.width = std::clamp(shape.width, 16, 4096);
  shape.height = std::clamp(shape.height, 16, 4096);
  shape.frames = std::clamp(shape.frames, 1, 10000);
  return shape;
}

}  // namespace tavrin::sim

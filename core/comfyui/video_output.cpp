#include "core/comfyui/video_output.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <vector>

namespace tavrin {

namespace {

using json = nlohmann::json;

// A node id that reads as a whole number ("75", not "92:3" nor "075"), as its value.
std::optional<uint64_t> numericId(const std::string& id) {
  if (id.empty() || id.size() > 15 || (id.size() > 1 && id[0] == '0')) return std::nullopt;
  uint64_t value = 0;
  for (char c : id) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Numeric ids ascending, then the rest in the order the object holds them.
std::vector<std::string> nodeOrder(const json& outputs) {
  std::vector<std::pair<uint64_t, std::string>> numbered;
  std::vector<std::string> named;
  for (const auto& [id, output] : outputs.items()) {
    if (auto n = numericId(id)) numbered.emplace_back(*n, id);
    else named.push_back(id);
  }
  std::sort(numbered.begin(), numbered.end());
  std::vector<std::string> order;
  order.reserve(numbered.size() + named.size());
  for (auto& [n, id] : numbered) order.push_back(std::move(id));
  for (auto& id : named) order.push_back(std::move(id));
  return order;
}

bool namesAFile(const json& entry) {
  return entry.is_object() && !ComfyUiFile::from(entry).filename.empty();
}

const json* list(const json& output, const char* key) {
  auto it = output.find(key);
  return it != output.end() && it->is_array() && !it->empty() ? &*it : nullptr;
}

// The first entry of a non-empty list, when it names a file.
std::optional<ComfyUiFile> firstOf(const json& output, const char* key) {
  const json* entries = list(output, key);
  if (!entries || !namesAFile(entries->front())) return std::nullopt;
  return ComfyUiFile::from(entries->front());
}

bool isAnimated(const json& output) {
  auto it = output.find("animated");
  if (it == output.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_array() && std::any_of(it->begin(), it->end(), [](const json& v) { return v == true; });
}

bool hasVideoExtension(const std::string& filename) {
  const auto dot = filename.rfind('.');
  if (dot == std::string::npos) return false;
  std::string ext = filename.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* video : {"mp4", "webm", "mov", "mkv", "m4v", "avi"})
    if (ext == video) return true;
  return false;
}

std::optional<ComfyUiFile> animatedImage(const json& output) {
  const json* images = list(output, "images");
  if (!images) return std::nullopt;
  const bool animated = isAnimated(output);
  for (const json& entry : *images) {
    if (!namesAFile(entry)) continue;
    ComfyUiFile file = ComfyUiFile::from(entry);
    if (animated || (entry.is_object() && entry.value("animated", false) == true) || hasVideoExtension(file.filename))
      return file;
  }
  return std::nullopt;
}

}  // namespace

std::optional<ComfyUiVideoOutput> findVideoOutput(const json& historyEntry) {
  if (!historyEntry.is_object()) return std::nullopt;
  auto it = historyEntry.find("outputs");
  if (it == historyEntry.end() || !it->is_object()) return std::nullopt;
  const json& outputs = *it;
  const std::vector<std::string> order = nodeOrder(outputs);
  // A saved clip wins over a preview the server keeps only in its temp folder (a graph that
  // shows its raw frames before interpolating them has both); a preview is the clip only when
  // nothing was saved.
  auto saved = [](const std::optional<ComfyUiFile>& file) { return file && file->type != "temp"; };
  for (const bool savedOnly : {true, false}) {
    auto pick = [&](std::optional<ComfyUiFile> file) { return savedOnly ? saved(file) : file.has_value(); };
    for (const std::string& id : order) {
      const json& output = outputs.at(id);
      if (!output.is_object()) continue;
      if (auto file = firstOf(output, "gifs"); pick(file)) return ComfyUiVideoOutput{id, std::move(*file)};
      if (auto file = firstOf(output, "videos"); pick(file)) return ComfyUiVideoOutput{id, std::move(*file)};
    }
    for (const std::string& id : order) {
      const json& output = outputs.at(id);
      if (!output.is_object()) continue;
      if (auto file = animatedImage(output); pick(file)) return ComfyUiVideoOutput{id, std::move(*file)};
    }
  }
  return std::nullopt;
}

}  // namespace tavrin

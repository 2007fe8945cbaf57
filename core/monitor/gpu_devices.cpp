/*
 * Turns the text of a ComfyUI progress-socket message into a list of graphics cards, and builds
 * the socket address to listen on. readMonitorMessage filters out other messages cheaply, parses
 * the rest, and picks a reader from the shape of "data": fromGpus for the monitor's own byte-based
 * form and fromDeviceList for the megabyte-based device list. Both readers skip entries they
 * cannot use and clamp the amount used to the card's total. monitorSocketUrl adds a fresh client
 * id to the server's progress-socket address.
 */
#include "core/monitor/gpu_devices.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/base/ascii.h"
#include "core/base/uuid.h"
#include "core/comfyui/comfyui_client.h"

namespace tavrin {

using json = nlohmann::json;

namespace {

// A missing or non-numeric field reads as 0, which the callers' range checks then drop or clamp.
double fieldNumber(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

// A missing or non-string field reads as "", which matches no type the callers test for.
std::string fieldText(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "cuda:0 NVIDIA GeForce RTX 4090" → "NVIDIA GeForce RTX 4090".
std::string cardName(std::string name) {
  // The prefix is matched without regard to case; for "CUDA:12 X" the digit scan stops at the
  // space and "X" is returned. Without digits, or without a space after them, the name is kept
  // whole, so "cuda:0" stays "cuda:0".
  if (asciiLower(name).starts_with("cuda:")) {
    size_t at = 5;
    while (at < name.size() && name[at] >= '0' && name[at] <= '9') ++at;
    if (at > 5 && at < name.size() && name[at] == ' ') return name.substr(at + 1);
  }
  return name;
}

std::vector<GpuDevice> fromGpus(const json& data) {
  std::vector<GpuDevice> out;
  // A CPU device yields no cards, even when a "gpus" array is present.
  if (fieldText(data, "device_type") == "cpu") return out;
  const json& gpus = data["gpus"];
  if (!gpus.is_array()) return out;
  for (size_t i = 0; i < gpus.size(); ++i) {
    if (!gpus[i].is_object()) continue;
    const double total = fieldNumber(gpus[i], "vram_total");
    if (total <= 0) continue;  // -1: the monitor could not read this card
    // Clamping keeps a card's used amount between 0 and its total, so its share never passes 100
    // %.
    const double used = std::clamp(fieldNumber(gpus[i], "vram_used"), 0.0, total);
    // The name comes from the position in the array, skipped entries included, so dropping the
    // second of three cards yields "GPU 0" and "GPU 2".
    out.push_back({"GPU " + std::to_string(i), total, used});
  }
  return out;
}

std::vector<GpuDevice> fromDeviceList(const json& list) {
  std::vector<GpuDevice> out;
  if (!list.is_array()) return out;
  for (const json& d : list) {
    if (!d.is_object()) continue;
    const std::string type = asciiLower(fieldText(d, "type"));
    const std::string name = fieldText(d, "name");
    const std::string lowerName = asciiLower(name);
    // An entry is a card when its type or its name mentions cuda, but any mention of cpu excludes
    // it; "cuda cpu fallback" is therefore dropped.
    const bool card = type == "cuda" || lowerName.find("cuda") != std::string::npos;
    const bool cpu = type == "cpu" || lowerName.find("cpu") != std::string::npos;
    if (!card || cpu) continue;
    // Megabytes become bytes, and used is derived as total minus free: 1000 MB total with 250 MB
    // free gives 750 MB used, 75 %.
    const double total = std::max(0.0, fieldNumber(d, "vram_total")) * kBytesPerMiB;
    const double free = std::clamp(fieldNumber(d, "vram_free") * kBytesPerMiB, 0.0, total);
    out.push_back({cardName(name), total, total - free});
  }
  return out;
}

}  // namespace

std::optional<std::vector<GpuDevice>> readMonitorMessage(std::string_view raw) {
  // Most messages on the socket are a run's progress: skip them without parsing.
  if (raw.find("crystools.monitor") == std::string_view::npos) return std::nullopt;
  // The substring test also lets through messages that only mention the type (an "executing" node
  // of that name). Those parse but fail the type check below; text that is not JSON throws to the
  // caller.
  const json message = json::parse(raw);
  if (!message.is_object() || fieldText(message, "type") != "crystools.monitor") return std::nullopt;
  auto data = message.find("data");
  // A monitor message with no usable data is still a monitor message: it yields an empty list
  // rather than nullopt.
  if (data == message.end()) return std::vector<GpuDevice>{};
  if (data->is_array()) return fromDeviceList(*data);
  if (!data->is_object()) return std::vector<GpuDevice>{};
  // A "gpus" key selects the monitor's own form; otherwise a "devices" list is read, and without
  // one the result is empty.
  if (data->contains("gpus")) return fromGpus(*data);
  auto devices = data->find("devices");
  return devices == data->end() ? std::vector<GpuDevice>{} : fromDeviceList(*devices);
}

std::string monitorSocketUrl(const std::string& baseUrl) {
  // An address that is empty after trimming has nothing to connect to, so the result is empty.
  if (asciiTrim(baseUrl).empty()) return {};
  std::string clientId = newUuid();
  // With its dashes removed the client id is the 32 hex digits the test expects.
  clientId.erase(std::remove(clientId.begin(), clientId.end(), '-'), clientId.end());
  return ComfyUiClient(std::string(asciiTrim(baseUrl))).progressSocketUrl(clientId);
}

}  // namespace tavrin

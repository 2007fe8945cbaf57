#pragma once
// What a ComfyUI server's resource monitor says about its graphics cards. Servers send it on
// the progress socket as "crystools.monitor" messages, in one of two forms:
// - the monitor's own: data {device_type, gpus: [{vram_total, vram_used, ...}]} in bytes, no
//   card names ("GPU 0", "GPU 1", ...); a CPU device (device_type "cpu") has no card;
// - a device list: data [...] or data {devices: [...]}, each {name, type, index, vram_total,
//   vram_free} in megabytes, CPU entries among them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

inline constexpr double kBytesPerMiB = 1024.0 * 1024.0;

struct GpuDevice {
  std::string name;
  double totalBytes = 0;
  double usedBytes = 0;
  bool operator==(const GpuDevice&) const = default;
};

// The cards of a monitor message; nullopt for any other message. Throws std::exception for
// text that is not JSON.
std::optional<std::vector<GpuDevice>> readMonitorMessage(std::string_view text);

// The progress socket the gauge listens on (ws://, or wss:// for https), with a fresh client
// id; empty when there is no address.
std::string monitorSocketUrl(const std::string& baseUrl);

}  // namespace tavrin

#pragma once
// The "gpu-monitor" store: one gauge entry per ComfyUI endpoint, by its id, and the endpoints'
// order. Nothing of it is persisted. Each action publishes only what changed, so a monitor
// message that moves one card's memory is a patch of one or two operations.
//
//   {"order": [id, ...], "servers": {id: {configId, name, connected, loading, cleaning,
//     devices: [{name, total, used, percent}]}}}   total and used in MiB, percent 0..100
#include <optional>
#include <string>
#include <vector>

#include "core/monitor/gpu_devices.h"
#include "core/persistence/store.h"

namespace tavrin {

class GpuMonitorStore : public Store {
 public:
  static constexpr const char* kName = "gpu-monitor";

  GpuMonitorStore();

  json snapshot() const override;
  void applyRestored(const json&) override {}  // never persisted

  struct Gauge {
    std::string configId;
    std::string name;
  };
  // The endpoints in their order: new ones start loading and disconnected, gone ones are removed,
  // renamed ones keep their state.
  void setGauges(const std::vector<Gauge>& gauges);
  bool has(const std::string& configId) const { return servers_.contains(configId); }
  bool cleaning(const std::string& configId) const;

  // Each publishes nothing when the value is already so (or the entry is gone).
  void setConnected(const std::string& configId, bool connected);
  void setLoading(const std::string& configId, bool loading);
  void setCleaning(const std::string& configId, bool cleaning);
  void setDevices(const std::string& configId, const std::vector<GpuDevice>& devices);
  // Back to a fresh gauge: loading, disconnected, no cards (the address changed).
  void reset(const std::string& configId);

  // A card as the entry shows it: MiB rounded to whole numbers, percent to one decimal.
  static json deviceJson(const GpuDevice& device);

 private:
  void setFlag(const std::string& configId, const char* field, bool value);
  std::vector<std::string> order_;
  json servers_ = json::object();
};

}  // namespace tavrin

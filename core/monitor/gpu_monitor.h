#pragma once
// The GPU gauges: one watch per ComfyUI endpoint on the server's progress socket, kept in the
// "gpu-monitor" store, and releasing a server's graphics memory ("清理").
//
// Everything here runs on one Asio executor (the app loop's in the program): a watch waits for
// its socket and its retry timer without holding a thread. A socket that closes or cannot be
// opened is opened again after `retryEvery`; a changed address or key starts the watch over, a
// removed endpoint closes its watch for good.
#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/monitor/gpu_monitor_store.h"
#include "core/project/api_config.h"

namespace tavrin {

class EventBus;
class JobPool;

struct GpuMonitorTiming {
  std::chrono::milliseconds retryEvery{3000};
  std::chrono::milliseconds connectTimeout{10000};
  // The gauge shows "清理中" this long after the server took (or refused) the release.
  std::chrono::milliseconds cleanHold{2000};
  std::chrono::milliseconds cleanRequestTimeout{30000};
};

class GpuMonitor {
 public:
  GpuMonitor(boost::asio::any_io_executor executor, JobPool& pool, EventBus& events, GpuMonitorTiming timing = {});
  // Closes every watch. On the executor's thread.
  ~GpuMonitor();
  GpuMonitor(const GpuMonitor&) = delete;
  GpuMonitor& operator=(const GpuMonitor&) = delete;

  GpuMonitorStore& store() { return store_; }

  // Closes every watch and cuts a release request short, so the program can end at once.
  void stop();

  // The configured endpoints; those of provider "comfyui" get a gauge, in this order.
  void follow(const std::vector<ApiConfig>& configs);

  // "清理": queues the memory-release graph on the endpoint's server and tells the user how it
  // went (notices). `done(true)` once the server took it; `done(false)` when nothing was sent:
  // no address, a release already under way, or work of ours still on that server ("无法清理").
  // Throws Error for an endpoint without a gauge.
  void clean(const std::string& configId, std::function<void(bool sent)> done);

 private:
  struct Watch;
  struct Endpoint {
    std::string baseUrl;
    std::string authorization;  // "" without a key
    bool operator==(const Endpoint&) const = default;
  };
  void finishClean(const std::string& configId, bool sent, const std::string& failure);

  boost::asio::any_io_executor executor_;
  JobPool& pool_;
  EventBus& events_;
  GpuMonitorTiming timing_;
  GpuMonitorStore store_;
  std::map<std::string, Endpoint> endpoints_;
  std::map<std::string, std::shared_ptr<Watch>> watches_;
  CancelSource requests_;
  bool stopped_ = false;
  // Cleared when the monitor goes: late answers of a release find nothing to change.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tavrin

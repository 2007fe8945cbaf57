#pragma once
// The vendor service, simulated: the routes the client calls, grouped by feature. Tests use it
// in process; the vendor-sim program serves it on a port.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <atomic>
#include <vector>

#include "tools/sim/sim_http_server.h"

namespace tavrin::sim {

struct VendorSimOptions {
  bool failCrashReport = false;  // POST /client/crash-report answers 500
  std::string signingKey;        // empty: the build's key
};

class VendorSim {
 public:
  explicit VendorSim(VendorSimOptions options = {}, uint16_t port = 0);

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }
  // The base address the client is configured with, ending in /api like the real service.
  std::string baseUrl() const { return server_.baseUrl() + "/api"; }

  // The `text` of every crash report received, oldest first.
  std::vector<std::string> crashReports() const;
  // Requests refused for a missing or wrong signature.
  int refusedSignatures() const { return refusedSignatures_; }

 private:
  void addCrashReportRoutes();
  // True when the request carries a valid signature (query for GET/DELETE, body otherwise).
  bool signatureValid(const SimRequest& request) const;

  VendorSimOptions options_;
  mutable std::mutex mutex_;
  std::vector<std::string> crashReports_;
  mutable std::atomic<int> refusedSignatures_{0};
  SimHttpServer server_;  // last: stopped before the state its handlers use goes away
};

}  // namespace tavrin::sim

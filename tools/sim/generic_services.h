#pragma once
// The HTTP services users wire in themselves, on one port: the webhook image endpoint
// (webhook_service.h), the asynchronous job service with its pictures and clips
// (job_service.h) and the "yunwu" video relay (relay_service.h). Tests run it in process; the
// service-sim program serves it for the demo and browser tests.
//
// Control routes, for tests that cannot reach the objects:
//   POST /__sim/set       {"webhook": {...}, "jobs": {...}, "relay": {...}}: changes any
//                         service's options (see applyWebhookOptions, applyJobServiceOptions,
//                         applyRelayOptions); answers them all.
//   GET  /__sim/requests  {"webhook": [...], "jobs": [...], "relay": [...]}: what each service
//                         received (for the relay: its jobs, with the pictures it fetched).
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <string>

#include "tools/sim/job_service.h"
#include "tools/sim/relay_service.h"
#include "tools/sim/sim_http_server.h"
#include "tools/sim/webhook_service.h"

namespace tavrin::sim {

class ServiceSim {
 public:
  explicit ServiceSim(WebhookOptions webhook = {}, JobServiceOptions jobs = {}, uint16_t port = 0,
                      RelayOptions relay = {});
  ~ServiceSim();
  ServiceSim(const ServiceSim&) = delete;
  ServiceSim& operator=(const ServiceSim&) = delete;

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }
  std::string baseUrl() const { return server_.baseUrl(); }
  // The address to configure an image endpoint with.
  std::string webhookUrl() const { return server_.baseUrl() + "/webhook"; }

  WebhookService& webhook() { return webhook_; }
  JobService& jobs() { return jobs_; }
  RelayService& relay() { return relay_; }

 private:
  SimResponse set(const SimRequest& request);
  nlohmann::json optionsJson() const;

  SimHttpServer server_;  // first: the services register their routes on it
  JobService jobs_;
  WebhookService webhook_;
  RelayService relay_;
  std::mutex setMutex_;  // one change of options at a time
};

}  // namespace tavrin::sim

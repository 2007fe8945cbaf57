#pragma once
// A small asynchronous job service, the kind of HTTP generation service users wire in through
// API workflows: POST /jobs creates a job, GET /jobs/<id> reports "running" for a few polls and
// then its final status; /echo answers with what it received. Runs on its own SimHttpServer.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/sim_http_server.h"

namespace tavrin::sim {

struct JobServiceOptions {
  int pollsUntilDone = 2;                   // "running" answers before the final one
  std::string finalStatus = "succeeded";    // "succeeded", "failed", or "never" (keeps running)
  int pollHttpStatus = 200;                 // HTTP status of every GET /jobs/<id>
  std::string requiredAuthorization;        // when set, POST /jobs without it answers 401
};

class JobService {
 public:
  // Registers the routes on `server` (not yet started or already running).
  explicit JobService(SimHttpServer& server, JobServiceOptions options = {});

  void setOptions(const JobServiceOptions& options);
  // Every request the service received, oldest first.
  std::vector<SimRequest> requests() const;
  int polls() const;

 private:
  SimResponse create(const SimRequest& request);
  SimResponse status(const SimRequest& request);
  static SimResponse echo(const SimRequest& request);
  void record(const SimRequest& request);

  SimHttpServer& server_;
  mutable std::mutex mutex_;
  JobServiceOptions options_;
  std::map<std::string, int> pollsByJob_;
  std::map<std::string, nlohmann::json> inputsByJob_;
  std::vector<SimRequest> requests_;
  int polls_ = 0;
  int nextJob_ = 1;
};

}  // namespace tavrin::sim

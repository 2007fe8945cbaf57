#pragma once
// A small asynchronous job service, the kind of HTTP generation service users wire in through
// API workflows: POST /jobs creates a job, GET /jobs/<id> reports "running" for a few polls and
// then its final status; /echo answers with what it received; GET /files/<name>.png serves a
// real picture, the same bytes for the same name, and GET /files/<name>.mp4 a real clip
// (?width, height, frames, fps; 1280 × 720, 120 frames at 24 fps when not given). A finished
// job reports a picture (`output.url`) and a clip with its cover (`output.video_url`,
// `output.cover_url`) of the size, rate and length its input asked for (width/height or
// project_width/project_height, fps, frame_count or duration).
// Runs on its own SimHttpServer.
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

// Lays the members of `changes` over the options: pollsUntilDone, finalStatus, pollHttpStatus,
// requiredAuthorization; `reset: true` first goes back to the defaults. Throws
// std::invalid_argument on a member it does not know or of the wrong type.
void applyJobServiceOptions(JobServiceOptions& options, const nlohmann::json& changes);
nlohmann::json jobServiceOptionsJson(const JobServiceOptions& options);

// The picture GET /files/<name> serves: a PNG whose colour follows from the name, so two names
// give two different pictures. Width and height default to 512.
std::string servedPicture(const std::string& name, int width = 512, int height = 512);

class JobService {
 public:
  // Registers the routes on `server` (not yet started or already running).
  explicit JobService(SimHttpServer& server, JobServiceOptions options = {});

  JobServiceOptions options() const;
  void setOptions(const JobServiceOptions& options);
  // Every request the service received, oldest first.
  std::vector<SimRequest> requests() const;
  int polls() const;

 private:
  SimResponse create(const SimRequest& request);
  SimResponse status(const SimRequest& request);
  static SimResponse echo(const SimRequest& request);
  static SimResponse file(const SimRequest& request);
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

#include "tools/sim/job_service.h"

namespace tavrin::sim {

using nlohmann::json;

JobService::JobService(SimHttpServer& server, JobServiceOptions options)
    : server_(server), options_(std::move(options)) {
  server_.route("POST", "/jobs", [this](const SimRequest& r) {
    record(r);
    return create(r);
  });
  server_.route("GET", "/jobs/", [this](const SimRequest& r) {
    record(r);
    return status(r);
  });
  server_.route("*", "/echo", [this](const SimRequest& r) {
    record(r);
    return echo(r);
  });
}

void JobService::setOptions(const JobServiceOptions& options) {
  std::lock_guard lock(mutex_);
  options_ = options;
}

std::vector<SimRequest> JobService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int JobService::polls() const {
  std::lock_guard lock(mutex_);
  return polls_;
}

void JobService::record(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
}

SimResponse JobService::create(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  if (!options_.requiredAuthorization.empty() &&
      request.header("authorization") != options_.requiredAuthorization)
    return SimResponse::json({{"error", "unauthorized"}}, 401);
  json input = json::parse(request.body, nullptr, false);
  if (input.is_discarded()) return SimResponse::json({{"error", "body is not JSON"}}, 400);
  const std::string id = "job-" + std::to_string(nextJob_++);
  pollsByJob_[id] = 0;
  inputsByJob_[id] = input;
  return SimResponse::json({{"id", id}, {"status", "queued"}}, 201);
}

SimResponse JobService::status(const SimRequest& request) {
  std::lock_guard lock(mutex_);
  const std::string id = request.path.substr(std::string("/jobs/").size());
  auto job = pollsByJob_.find(id);
  if (job == pollsByJob_.end()) return SimResponse::json({{"error", "no such job"}}, 404);
  ++polls_;
  const int seen = ++job->second;
  json answer = {{"id", id}, {"input", inputsByJob_[id]}};
  if (options_.finalStatus == "never" || seen <= options_.pollsUntilDone) {
    answer["status"] = "running";
    answer["progress"] = seen * 10;
  } else if (options_.finalStatus == "failed") {
    answer["status"] = "failed";
    answer["error"] = "生成失败";
  } else {
    answer["status"] = options_.finalStatus;
    answer["output"] = {{"url", server_.baseUrl() + "/files/" + id + ".png"}};
  }
  return SimResponse::json(answer, options_.pollHttpStatus);
}

SimResponse JobService::echo(const SimRequest& request) {
  int status = 200;
  if (auto it = request.query.find("status"); it != request.query.end()) status = std::stoi(it->second);
  json parsed = json::parse(request.body, nullptr, false);
  return SimResponse::json({{"method", request.method},
                            {"path", request.path},
                            {"query", request.query},
                            {"headers", request.headers},
                            {"body", request.body},
                            {"json", parsed.is_discarded() ? json(nullptr) : parsed}},
                           status);
}

}  // namespace tavrin::sim

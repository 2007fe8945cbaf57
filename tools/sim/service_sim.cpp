// service-sim: the generic services users wire in themselves, for tests and the demo: a webhook
// image endpoint (POST /webhook[/<form>]) and an asynchronous job service (POST /jobs,
// GET /jobs/<id>, GET /files/<name>.png, /echo), on one port.
//   service-sim [--port N] [--answer FORM] [--slow-ms N] [--error-status N] [--seed N]
//               [--required-key KEY] [--polls-until-done N] [--final-status succeeded|failed|never]
//               [--job-authorization VALUE]
// While it runs, POST /__sim/set {"webhook": {...}, "jobs": {...}} changes its behaviour and
// GET /__sim/requests lists what it received.
#include <iostream>
#include <stdexcept>

#include "tools/sim/generic_services.h"
#include "tools/sim/sim_main.h"

namespace {

constexpr const char* kUsage =
    "usage: service-sim [--port N] [--answer FORM] [--slow-ms N] [--error-status N] [--seed N]\n"
    "                   [--required-key KEY] [--polls-until-done N]\n"
    "                   [--final-status succeeded|failed|never] [--job-authorization VALUE]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::sim;
  using nlohmann::json;
  blockTerminationSignals();
  uint16_t port = 0;
  WebhookOptions webhook;
  JobServiceOptions jobs;
  try {
    const SimArgs args(argc, argv,
                       {"port", "answer", "slow-ms", "error-status", "seed", "required-key",
                        "polls-until-done", "final-status", "job-authorization"},
                       {});
    port = args.port();
    json webhookChanges = json::object();
    if (const auto v = args.value("answer"); !v.empty()) webhookChanges["answer"] = v;
    if (const auto v = args.value("required-key"); !v.empty()) webhookChanges["requiredKey"] = v;
    webhookChanges["slowMs"] = args.count("slow-ms", 0);
    webhookChanges["errorStatus"] = args.count("error-status", 500);
    webhookChanges["seed"] = args.count("seed", -1);
    applyWebhookOptions(webhook, webhookChanges);

    json jobChanges = json::object();
    jobChanges["pollsUntilDone"] = args.count("polls-until-done", jobs.pollsUntilDone);
    if (const auto v = args.value("final-status"); !v.empty()) jobChanges["finalStatus"] = v;
    if (const auto v = args.value("job-authorization"); !v.empty()) jobChanges["requiredAuthorization"] = v;
    applyJobServiceOptions(jobs, jobChanges);
  } catch (const std::invalid_argument& e) {
    std::cerr << "service-sim: " << e.what() << "\n"
              << kUsage << "answer forms:";
    for (const auto& name : webhookAnswerNames()) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
  }

  try {
    ServiceSim sim(webhook, jobs, port);
    sim.start();
    std::cout << "service-sim listening on 127.0.0.1:" << sim.port() << std::endl;
    waitForTermination();
    sim.stop();
  } catch (const std::exception& e) {
    std::cerr << "service-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

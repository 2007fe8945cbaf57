// service-sim: the services users wire in themselves, for tests and the demo: a webhook image
// endpoint (POST /webhook[/<form>]), an asynchronous job service (POST /jobs, GET /jobs/<id>,
// GET /files/<name>.png|.mp4, /echo) and the "yunwu" video relay (POST /v1/video/create,
// GET /v1/video/query, GET /v1/video/files/<id>.mp4), on one port.
//   service-sim [--port N] [--answer FORM] [--slow-ms N] [--error-status N] [--seed N]
//               [--required-key KEY] [--polls-until-done N] [--final-status succeeded|failed|never]
//               [--job-authorization VALUE]
//               [--relay-key KEY] [--relay-polls N] [--relay-processing-ms N]
//               [--relay-final success|succeeded|failed|fail|never] [--relay-url-form result|top|none]
//               [--relay-error TEXT] [--relay-bad-polls N] [--relay-clip-frames N]
//               [--relay-no-fetch] [--relay-open-query]
// While it runs, POST /__sim/set {"webhook": {...}, "jobs": {...}, "relay": {...}} changes its
// behaviour and GET /__sim/requests lists what it received. A relay prompt containing a marker
// such as "[relay:failed]" changes that job only (relay_service.h).
#include <iostream>
#include <stdexcept>

#include "tools/sim/generic_services.h"
#include "tools/sim/sim_main.h"

namespace {

constexpr const char* kUsage =
    "usage: service-sim [--port N] [--answer FORM] [--slow-ms N] [--error-status N] [--seed N]\n"
    "                   [--required-key KEY] [--polls-until-done N]\n"
    "                   [--final-status succeeded|failed|never] [--job-authorization VALUE]\n"
    "                   [--relay-key KEY] [--relay-polls N] [--relay-processing-ms N]\n"
    "                   [--relay-final success|succeeded|failed|fail|never]\n"
    "                   [--relay-url-form result|top|none] [--relay-error TEXT] [--relay-bad-polls N]\n"
    "                   [--relay-clip-frames N] [--relay-no-fetch] [--relay-open-query]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::sim;
  using nlohmann::json;
  blockTerminationSignals();
  uint16_t port = 0;
  WebhookOptions webhook;
  JobServiceOptions jobs;
  RelayOptions relay;
  try {
    const SimArgs args(argc, argv,
                       {"port", "answer", "slow-ms", "error-status", "seed", "required-key",
                        "polls-until-done", "final-status", "job-authorization", "relay-key", "relay-polls",
                        "relay-processing-ms", "relay-final", "relay-url-form", "relay-error", "relay-bad-polls",
                        "relay-clip-frames"},
                       {"relay-no-fetch", "relay-open-query"});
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

    json relayChanges = json::object();
    if (const auto v = args.value("relay-key"); !v.empty()) relayChanges["apiKey"] = v;
    relayChanges["processingPolls"] = args.count("relay-polls", relay.processingPolls);
    relayChanges["processingMs"] = args.count("relay-processing-ms", 0);
    if (const auto v = args.value("relay-final"); !v.empty()) relayChanges["finalStatus"] = v;
    if (const auto v = args.value("relay-url-form"); !v.empty()) relayChanges["urlForm"] = v;
    if (const auto v = args.value("relay-error"); !v.empty()) relayChanges["errorMessage"] = v;
    relayChanges["badPolls"] = args.count("relay-bad-polls", 0);
    relayChanges["clipFrames"] = args.count("relay-clip-frames", relay.clipFrames);
    if (args.flag("relay-no-fetch")) relayChanges["fetchImages"] = false;
    if (args.flag("relay-open-query")) relayChanges["queryNeedsKey"] = false;
    applyRelayOptions(relay, relayChanges);
  } catch (const std::invalid_argument& e) {
    std::cerr << "service-sim: " << e.what() << "\n"
              << kUsage << "answer forms:";
    for (const auto& name : webhookAnswerNames()) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
  }

  try {
    ServiceSim sim(webhook, jobs, port, relay);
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

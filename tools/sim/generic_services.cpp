/*
 * Runs three simulated services on one HTTP server and adds two control routes for tests. One
 * route reports what each service received. The other changes options: it first applies every
 * member of the request to copies of all three services' options. It then stores only the services
 * named, and answers with all options.
 */
#include "tools/sim/generic_services.h"

#include <stdexcept>

namespace tavrin::sim {

using nlohmann::json;

// Members are built in declaration order (server, jobs, webhook, relay), so the server exists
// before any service registers routes on it.
ServiceSim::ServiceSim(WebhookOptions webhook, JobServiceOptions jobs, uint16_t port, RelayOptions relay)
    : server_(port), jobs_(server_, std::move(jobs)), webhook_(server_, std::move(webhook)),
      relay_(server_, std::move(relay)) {
  server_.route("POST", "/__sim/set", [this](const SimRequest& r) { return set(r); });
  // Gathers each service's record into one answer: webhook requests, job-service calls and the
  // relay's jobs.
  server_.route("GET", "/__sim/requests", [this](const SimRequest&) {
    json webhook = json::array();
    for (const auto& r : webhook_.requests()) webhook.push_back(webhookRequestJson(r));
    json jobs = json::array();
    for (const auto& r : jobs_.requests())
      jobs.push_back({{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}});
    json relay = json::array();
    for (const auto& job : relay_.jobs()) relay.push_back(relayJobJson(job));
    return SimResponse::json({{"webhook", webhook}, {"jobs", jobs}, {"relay", relay}});
  });
}

// Handlers use the services: stop answering before they go.
ServiceSim::~ServiceSim() { server_.stop(); }

json ServiceSim::optionsJson() const {
  return {{"webhook", webhookOptionsJson(webhook_.options())},
          {"jobs", jobServiceOptionsJson(jobs_.options())},
          {"relay", relayOptionsJson(relay_.options())}};
}

SimResponse ServiceSim::set(const SimRequest& request) {
  // Parsed without exceptions; malformed JSON yields a discarded value, which is not an object, so
  // it is refused with 400.
  const json changes = json::parse(request.body, nullptr, false);
  // Serialises option changes, so two requests cannot interleave their read, check and store.
  std::lock_guard lock(setMutex_);
  // Checked on copies first, so a bad member changes neither service.
  try {
    if (!changes.is_object()) throw std::invalid_argument("options must be an object");
    WebhookOptions webhook = webhook_.options();
    JobServiceOptions jobs = jobs_.options();
    RelayOptions relay = relay_.options();
    // An unknown key throws before any service is touched, so the 400 leaves all options
    // unchanged.
    for (const auto& [key, value] : changes.items()) {
      if (key == "webhook") applyWebhookOptions(webhook, value);
      else if (key == "jobs") applyJobServiceOptions(jobs, value);
      else if (key == "relay") applyRelayOptions(relay, value);
      else throw std::invalid_argument("unknown service: " + key + " (webhook, jobs or relay)");
    }
    // Jobs and relay receive the whole checked copy, and only when the request named them.
    if (changes.contains("jobs")) jobs_.setOptions(jobs);
    if (changes.contains("relay")) relay_.setOptions(relay);
  } catch (const std::invalid_argument& e) {
    return SimResponse::json({{"error", e.what()}}, 400);
  }
  // The webhook members are applied again, this time to the live options inside updateOptions,
  // after the copy has already been checked.
  if (changes.contains("webhook"))
    webhook_.updateOptions([&](WebhookOptions& o) { applyWebhookOptions(o, changes["webhook"]); });
  // Answers every service's options as they now stand, not only the changed ones.
  return SimResponse::json(optionsJson());
}

}  // namespace tavrin::sim

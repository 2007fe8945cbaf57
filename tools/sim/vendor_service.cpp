#include "tools/sim/vendor_service.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>

#include "core/base/build_settings.h"
#include "core/base/clock.h"
#include "core/project/vendor_client.h"

namespace tavrin::sim {
namespace {

nlohmann::json answer(int code, const std::string& msg) {
  return {{"code", code}, {"msg", msg}};
}

}  // namespace

VendorSim::VendorSim(VendorSimOptions options, uint16_t port)
    : options_(std::move(options)), server_(port) {
  if (options_.signingKey.empty()) options_.signingKey = build::vendorSigningKey();
  addCrashReportRoutes();
}

bool VendorSim::signatureValid(const SimRequest& request) const {
  std::string timestamp, nonce, sign;
  if (request.method == "GET" || request.method == "DELETE") {
    auto get = [&](const char* k) {
      auto it = request.query.find(k);
      return it == request.query.end() ? std::string() : it->second;
    };
    timestamp = get("timestamp"), nonce = get("nonce"), sign = get("sign");
  } else {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("timestamp", nlohmann::json()).is_number_integer() &&
        body.value("nonce", nlohmann::json()).is_string() &&
        body.value("sign", nlohmann::json()).is_string()) {
      timestamp = std::to_string(body["timestamp"].get<int64_t>());
      nonce = body["nonce"];
      sign = body["sign"];
    }
  }
  bool ok = !timestamp.empty() && !nonce.empty() && nonce.size() <= 26;
  if (ok) {
    int64_t ts = 0;
    auto [end, ec] = std::from_chars(timestamp.data(), timestamp.data() + timestamp.size(), ts);
    if (ec != std::errc() || end != timestamp.data() + timestamp.size()) ts = 0;
    const int64_t now = Clock::system().nowMs() / 1000;
    ok = std::llabs(now - ts) <= 300 && VendorClient::sign(ts, nonce, options_.signingKey) == sign;
  }
  if (!ok) ++refusedSignatures_;
  return ok;
}

std::vector<std::string> VendorSim::crashReports() const {
  std::lock_guard lock(mutex_);
  return crashReports_;
}

void VendorSim::addCrashReportRoutes() {
  server_.route("POST", "/api/client/crash-report", [this](const SimRequest& request) {
    if (!signatureValid(request))
      return SimResponse::json({{"code", 401}, {"message", "invalid signature"}}, 401);
    if (options_.failCrashReport)
      return SimResponse::json(answer(500, "crash report rejected"), 500);
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("text") || !body["text"].is_string())
      return SimResponse::json(answer(400, "text is required"), 400);
    {
      std::lock_guard lock(mutex_);
      crashReports_.push_back(body["text"].get<std::string>());
    }
    return SimResponse::json(answer(200, "ok"));
  });
}

}  // namespace tavrin::sim

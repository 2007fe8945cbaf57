#pragma once
// The vendor service, simulated: the routes the client calls, grouped by feature. Tests use it
// in process; the vendor-sim program serves it on a port. Its content and its failures can be
// changed while it runs (setOptions, or POST /__sim/set for browser tests).
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/sim/sim_http_server.h"

namespace tavrin::sim {

// How every /client route fails, when it does.
enum class VendorFailure {
  none,
  drop,          // the connection closes without an answer
  unauthorized,  // status 401
  nonJson,       // status 200 with an HTML page
  code500,       // status 200 with {code: 500, message}
};
// "none", "drop", "401", "nonjson", "code500"; nullopt for other texts.
std::optional<VendorFailure> parseVendorFailure(const std::string& text);
const char* vendorFailureName(VendorFailure failure);

// How the image host's upload fails, when it does (on top of `fail`, which every /client route
// shares).
enum class UploadFailure {
  none,
  drop,          // the connection closes without an answer
  unauthorized,  // status 401
  tooLarge,      // status 413 with the front server's HTML page, whatever the size
  status500,     // status 500 with a JSON error
  code500,       // status 200 with {code: 500, message}
  noUrl,         // status 200 with {code: 200} and no data.url
};
// "none", "drop", "401", "413", "500", "code500", "nourl"; nullopt for other texts.
std::optional<UploadFailure> parseUploadFailure(const std::string& text);
const char* uploadFailureName(UploadFailure failure);

// One picture the image host stored.
struct VendorUpload {
  std::string filename;     // as sent
  std::string contentType;  // the part's own type, as sent
  std::string url;          // the public address it answered with
  std::string bytes;
};

struct VendorSimOptions {
  bool failCrashReport = false;  // POST /client/crash-report answers 500
  std::string signingKey;        // empty: the build's key

  // Branding (GET /client/config); empty texts are left out of the answer.
  std::string appName = "Tavrin 演示";
  std::string appLogo;
  std::string windowIconUrl;
  std::string officialWebsiteUrl;
  std::string themeColor;
  // Home content. Null banners: two pictures served by the simulator itself.
  nlohmann::json banners = nullptr;
  nlohmann::json announcements = defaultAnnouncements();
  nlohmann::json articles = defaultArticles();  // {left, center, right}

  VendorFailure fail = VendorFailure::none;
  std::string failMessage = "服务维护中";  // the `message` of a code-500 answer
  std::chrono::milliseconds slow{0};       // waited before every /client answer

  // The image host (POST /client/image/upload).
  UploadFailure uploadFail = UploadFailure::none;
  std::chrono::milliseconds uploadSlow{0};      // waited before every upload answer
  size_t maxUploadBytes = size_t(10) << 20;     // larger bodies get 413

  static nlohmann::json defaultAnnouncements();
  static nlohmann::json defaultArticles();
};

// Lays the members of `changes` over the options: appName, appLogo, windowIconUrl,
// officialWebsiteUrl, themeColor, banners, announcements, articles, fail, failMessage, slowMs,
// failCrashReport, uploadFail, uploadSlowMs, maxUploadBytes; `reset: true` first goes back to the defaults. Throws std::invalid_argument
// on a member it does not know or of the wrong type.
void applyVendorOptions(VendorSimOptions& options, const nlohmann::json& changes);
nlohmann::json vendorOptionsJson(const VendorSimOptions& options);

class VendorSim {
 public:
  explicit VendorSim(VendorSimOptions options = {}, uint16_t port = 0);

  void start() { server_.start(); }
  void stop() { server_.stop(); }
  uint16_t port() const { return server_.port(); }
  // The base address the client is configured with, ending in /api like the real service.
  std::string baseUrl() const { return server_.baseUrl() + "/api"; }

  VendorSimOptions options() const;
  void setOptions(VendorSimOptions options);
  void updateOptions(const std::function<void(VendorSimOptions&)>& change);

  // The `text` of every crash report received, oldest first.
  std::vector<std::string> crashReports() const;
  // Requests refused for a missing or wrong signature.
  int refusedSignatures() const { return refusedSignatures_; }
  // Every picture the image host stored, oldest first.
  std::vector<VendorUpload> uploads() const;

 private:
  void addCrashReportRoutes();
  void addContentRoutes();
  void addSimRoutes();
  void addImageHostRoutes();
  SimResponse upload(const SimRequest& request);
  // Answers a signed /client GET: the configured delay and failure first, then the signature,
  // then `content`.
  void addClientGet(const std::string& path,
                    std::function<nlohmann::json(const SimRequest&, const VendorSimOptions&)> content);
  // The delay and failure every /client answer gets; nullopt when it answers normally.
  std::optional<SimResponse> failureAnswer(const VendorSimOptions& options) const;
  // True when the request carries a valid signature (query for GET/DELETE and with
  // `inQuery`, body otherwise).
  bool signatureValid(const SimRequest& request, const std::string& signingKey, bool inQuery = false) const;

  mutable std::mutex mutex_;  // guards options_, crashReports_ and uploads_
  VendorSimOptions options_;
  std::vector<std::string> crashReports_;
  std::vector<VendorUpload> uploads_;
  mutable std::atomic<int> refusedSignatures_{0};
  SimHttpServer server_;  // last: stopped before the state its handlers use goes away
};

}  // namespace tavrin::sim

/*
 * Puts the configuration on the window. The title is set at once from a non-empty string app_name.
 * A string window_icon that starts with "http" is fetched on the job pool and its bytes are handed
 * to window.setIcon. A failure on either path is logged, not thrown, and a cancelled download is
 * dropped without a log line.
 */
#include "shell/branding.h"

#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "shell/window_host.h"
#include "core/net/http_client.h"

namespace tavrin {

namespace {

void setIconFrom(const std::string& url, WindowHost& window, const CancelToken& cancel) {
  try {
    HttpRequest request;
    request.url = url;
    const HttpResponse response = HttpClient::send(request, cancel);
    // A response that is not ok becomes an Error, so it is logged with its status like any other
    // failure.
    if (!response.ok()) throw Error("status " + std::to_string(response.status));
    window.setIcon(response.body);
  } catch (const CancelledError&) {
    // Shutting down: the icon no longer matters.
  } catch (const std::exception& e) {
    log::error(std::string("Failed to set window icon: ") + e.what());
  }
}

}  // namespace

void applyBrandingToWindow(const nlohmann::json& config, WindowHost& window, JobPool& jobs,
                           const CancelToken& cancel) {
  try {
    if (!config.is_object()) return;
    if (auto name = config.find("app_name");
        name != config.end() && name->is_string() && !name->get<std::string>().empty())
      window.setTitle(name->get<std::string>());
    if (auto icon = config.find("window_icon"); icon != config.end() && icon->is_string()) {
      std::string url = icon->get<std::string>();
      if (url.rfind("http", 0) == 0)
        jobs.post([url = std::move(url), &window, cancel] { setIconFrom(url, window, cancel); });
    }
  } catch (const std::exception& e) {
    log::error(std::string("Failed to apply window config: ") + e.what());
  }
}

}  // namespace tavrin

#include "core/project/connection_tester.h"

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/net/http_client.h"
#include "core/net/log_mask.h"

namespace tavrin {

std::string connectionTestUrl(const ApiConfig& config) {
  if (config.provider != "comfyui") return config.baseUrl;
  std::string base = config.baseUrl;
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/system_stats";
}

ConnectionTestResult testConnection(const ApiConfig& config, const CancelToken& cancel) {
  if (config.baseUrl.empty()) throw Error("请输入 Base URL");
  HttpRequest request;
  request.url = connectionTestUrl(config);
  if (!config.apiKey.empty()) request.headers.emplace_back("Authorization", "Bearer " + config.apiKey);
  log::info("Testing connection to " + maskUrl(request.url));
  try {
    const HttpResponse response = HttpClient::send(request, cancel);
    return {response.status, request.url};
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    log::error(std::string("Connection failed: ") + e.what());
    throw;
  }
}

}  // namespace tavrin

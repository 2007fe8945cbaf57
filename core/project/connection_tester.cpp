#include "core/project/connection_tester.h"

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/log.h"
#include "core/net/http_client.h"
#include "core/net/log_mask.h"

namespace tavrin {

namespace {

enum class Probe { systemStats, modelList, reachability };

Probe probeFor(const std::string& provider) {
  if (provider == "comfyui") return Probe::systemStats;
  // "yunwu" is tested as the video relay it is mostly used for: its base has no /v1.
  if (provider == "openai" || provider == "volcano") return Probe::modelList;
  return Probe::reachability;
}

std::string withoutSuffix(std::string text, std::string_view suffix) {
  if (text.ends_with(suffix)) text.resize(text.size() - suffix.size());
  return text;
}

// What to do when the server was never reached, said before the transfer's own text.
std::string unreachedAdvice(TransferFailure failure, std::chrono::milliseconds timeLimit) {
  switch (failure) {
    case TransferFailure::refused:
      return "无法连接到服务器：请检查地址和端口是否正确、服务是否已启动";
    case TransferFailure::hostNotFound:
      return "找不到服务器：请检查地址中的主机名是否拼写正确、网络是否可用";
    case TransferFailure::timedOut:
    case TransferFailure::stalled:
      return fmt::format("连接超时：服务器在 {} 秒内没有回答，请检查地址、网络和代理设置，或确认服务没有卡住",
                         (timeLimit.count() + 999) / 1000);
    case TransferFailure::tls:
      return "安全连接失败：无法验证服务器的证书，请检查地址应以 http:// 还是 https:// 开头、证书是否有效";
    case TransferFailure::badAddress:
      return "地址格式不正确：请填写以 http:// 或 https:// 开头的完整地址";
    case TransferFailure::interrupted:
      return "服务器中断了连接：请确认该地址上运行的是对应的服务";
    case TransferFailure::other:
      break;
  }
  return "无法连接到服务器：请检查地址、网络和代理设置";
}

// "服务器返回状态码: N", and what it most likely means for this kind of endpoint.
std::string refusedStatusText(Probe probe, int status) {
  std::string text = fmt::format("服务器返回状态码: {}", status);
  if (status == 404 && probe == Probe::systemStats)
    return text + "。该地址没有 ComfyUI 的 /system_stats 接口：请检查地址和端口是否指向 ComfyUI 服务器（默认端口 8188）";
  if (status == 404 && probe == Probe::modelList)
    return text + "。该地址没有 OpenAI 兼容的 /models 接口：请检查 Base URL 是否写到版本路径为止（例如 https://api.openai.com/v1）";
  if (status >= 500) return text + "。服务器出错：请稍后重试，或查看服务端的日志";
  return text;
}

ConnectionTestResult failed(std::string text, int status, std::string url) {
  return {false, "连接失败", std::move(text), status, std::move(url)};
}

}  // namespace

std::string connectionTestUrl(const ApiConfig& config) {
  const std::string base = withoutSuffix(config.baseUrl, "/");
  switch (probeFor(config.provider)) {
    case Probe::systemStats:
      return base + "/system_stats";
    case Probe::modelList:
      // The chat address itself is accepted as a base too (the chat client takes it).
      return withoutSuffix(base, "/chat/completions") + "/models";
    case Probe::reachability:
      break;
  }
  return config.baseUrl;
}

ConnectionTestResult testConnection(const ApiConfig& config, const CancelToken& cancel,
                                    std::chrono::milliseconds timeLimit) {
  if (config.baseUrl.empty()) return {false, "请输入 Base URL", "", 0, ""};
  const Probe probe = probeFor(config.provider);
  HttpRequest request;
  request.url = connectionTestUrl(config);
  request.timeout = timeLimit;
  if (const std::string auth = authorizationValue(config); !auth.empty())
    request.headers.emplace_back("Authorization", auth);
  log::info("Testing connection to " + maskUrl(request.url));

  HttpResponse response;
  try {
    response = HttpClient::send(request, cancel);
  } catch (const CancelledError&) {
    throw;
  } catch (const TransferError& e) {
    log::error(std::string("Connection failed: ") + e.what());
    return failed(fmt::format("{}（{}）", unreachedAdvice(e.failure(), timeLimit), e.what()), 0,
                  request.url);
  } catch (const std::exception& e) {
    log::error(std::string("Connection failed: ") + e.what());
    return failed(fmt::format("无法发送请求：请检查地址和 API Key（{}）", e.what()), 0, request.url);
  }

  const int status = response.status;
  if (response.ok()) return {true, "连接成功", "成功连接到服务器", status, request.url};
  if (status == 401 || status == 403)
    return {false, "连接成功但认证失败", "服务器可访问，但 API Key 可能无效", status, request.url};
  if (probe == Probe::reachability) {
    // Webhooks and relays answer a plain GET with whatever they like (n8n: 404); an answer at
    // all is what this test can honestly say.
    return {true, "连接成功",
            fmt::format("服务器可访问（状态码: {}）。Webhook 和中转接口只检查能否连通，生成时才会发送真正的请求",
                        status),
            status, request.url};
  }
  log::error(fmt::format("Connection failed: status {}", status));
  return failed(refusedStatusText(probe, status), status, request.url);
}

}  // namespace tavrin

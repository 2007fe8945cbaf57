#pragma once
// The settings dialog's connection test: one GET that fits the kind of endpoint, and the notice
// that says how it went and, when it failed, what to do about it.
//   ComfyUI servers      GET <base>/system_stats
//   "openai", "volcano"  GET <base>/models with the bearer key (every OpenAI-compatible service
//                        lists its models there)
//   relay and webhooks   GET <base>: any HTTP answer shows the server is reachable; a webhook
//                        or relay has no request that is harmless to send for real
#include <chrono>
#include <string>

#include "core/base/cancel_token.h"
#include "core/project/api_config.h"

namespace tavrin {

// Long enough for a slow remote GPU machine, short enough that a silent address is reported.
inline constexpr std::chrono::milliseconds kConnectionTestTimeLimit{15000};

struct ConnectionTestResult {
  bool ok = false;    // reached and accepted
  std::string title;  // "连接成功", "连接成功但认证失败", "连接失败", "请输入 Base URL"
  std::string text;
  int status = 0;   // 0 when no answer came
  std::string url;  // the address tested, "" when nothing was sent
};

// The address tested for the record's kind.
std::string connectionTestUrl(const ApiConfig& config);

// Never throws for an unreachable or refusing server: that is a result. Throws CancelledError
// when cancelled. The key goes only in the Authorization header, and never into the log.
ConnectionTestResult testConnection(const ApiConfig& config, const CancelToken& cancel = {},
                                    std::chrono::milliseconds timeLimit = kConnectionTestTimeLimit);

}  // namespace tavrin

#pragma once
// The settings dialog's connection test: one GET to the endpoint's address, reporting the
// status whatever it is; the dialog turns it into its notices.
#include <string>

#include "core/base/cancel_token.h"
#include "core/project/api_config.h"

namespace tavrin {

struct ConnectionTestResult {
  int status = 0;
  std::string url;
};

// The address tested: the base address, for ComfyUI its /system_stats.
std::string connectionTestUrl(const ApiConfig& config);

// Throws Error("请输入 Base URL") without an address (nothing is sent), and Error with the
// transfer's error text when the server cannot be reached.
ConnectionTestResult testConnection(const ApiConfig& config, const CancelToken& cancel = {});

}  // namespace tavrin

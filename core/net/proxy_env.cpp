/*
 * Chooses proxy settings from the environment for a URL's scheme. The lower-case variable name is
 * tried before the upper-case one, and all_proxy is used when the scheme's own variable is empty
 * or unset.
 */
#include "core/net/proxy_env.h"

#include "core/base/ascii.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace tavrin {
namespace {

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string envEither(const std::string& lowerName) {
  std::string value = env(lowerName.c_str());
  if (!value.empty()) return value;
  return env(asciiUpper(lowerName).c_str());
}

std::string schemeOf(std::string_view url) {
  const size_t colon = url.find("://");
  // A URL without "://" is treated as http, so "host:80" reads http_proxy.
  if (colon == std::string_view::npos) return "http";
  return asciiLower(url.substr(0, colon));
}

}  // namespace

ProxySettings proxyFromEnvironment(std::string_view url) {
  ProxySettings settings;
  settings.proxy = envEither(schemeOf(url) + "_proxy");
  if (settings.proxy.empty()) settings.proxy = envEither("all_proxy");
  settings.noProxy = envEither("no_proxy");
  return settings;
}

}  // namespace tavrin

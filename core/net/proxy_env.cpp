#include "core/net/proxy_env.h"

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
  std::string upperName = lowerName;
  std::transform(upperName.begin(), upperName.end(), upperName.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return env(upperName.c_str());
}

std::string schemeOf(std::string_view url) {
  const size_t colon = url.find("://");
  if (colon == std::string_view::npos) return "http";
  std::string scheme(url.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return scheme;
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

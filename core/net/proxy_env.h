#pragma once
// Proxy settings from the environment. libcurl reads most of these variables by itself but
// deliberately ignores upper-case HTTP_PROXY; we read them all, the same way for every scheme.
#include <string>
#include <string_view>

namespace tavrin {

struct ProxySettings {
  std::string proxy;    // empty: connect directly
  std::string noProxy;  // hosts that bypass the proxy, as NO_PROXY lists them
};

// For a URL's scheme: http_proxy/HTTP_PROXY or https_proxy/HTTPS_PROXY, else
// all_proxy/ALL_PROXY; no_proxy/NO_PROXY. Lower case wins over upper case; empty counts as unset.
ProxySettings proxyFromEnvironment(std::string_view url);

}  // namespace tavrin

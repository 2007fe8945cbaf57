#pragma once
// The vendor service: branding, home-page content, image hosting, crash reports. Requests to
// /client paths are signed with an MD5 of time, nonce and the build's signing key.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "core/base/cancel_token.h"

namespace tavrin {

class VendorClient {
 public:
  static constexpr std::chrono::milliseconds kTimeout{30000};

  // Defaults to the build's (or overridden) base address and signing key.
  VendorClient();
  // `timeout` limits each request; tests shorten it.
  VendorClient(std::string baseUrl, std::string signingKey,
               std::chrono::milliseconds timeout = kTimeout);

  // Sends one request and returns the parsed answer; throws Error with the service's message,
  // "Unauthorized", "Request failed with status …", "Invalid JSON response: …" and so on.
  nlohmann::json request(const std::string& path, const std::string& method = "GET",
                         nlohmann::json body = nullptr, const CancelToken& cancel = {}) const;

  // Lower-case hexadecimal MD5 of timestamp digits + nonce + key.
  static std::string sign(int64_t timestamp, const std::string& nonce, const std::string& key);
  // Two random base-36 texts of up to 13 characters each, joined.
  static std::string makeNonce();

  const std::string& baseUrl() const { return baseUrl_; }

 private:
  std::string baseUrl_;
  std::string signingKey_;
  std::chrono::milliseconds timeout_;
};

// Reads a vendor answer in the service's order of rules (status 401, JSON, `code`, status).
nlohmann::json readVendorAnswer(int status, const std::string& text);

}  // namespace tavrin

/*
 * Talks to the vendor's HTTP service. request adds the base address to the path and signs /client
 * paths with a seconds timestamp, a fresh nonce and sign's digest. It sends the body as JSON
 * through HttpClient with fixed headers and logs the masked URL before and after. readVendorAnswer
 * turns status and text into parsed JSON or an Error, checking 401 first, then JSON parsing, then
 * the body's numeric code, then the HTTP status. sign and makeNonce keep no state, so request can
 * be const.
 */
#include "core/project/vendor_client.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/evp.h>

#include "core/base/build_settings.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/base/uuid.h"
#include "core/net/http_client.h"
#include "core/net/log_mask.h"
#include "core/net/status_text.h"

namespace tavrin {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// The whole 2xx range counts as success, so 201 and 204 pass as well as 200.
bool isSuccess(int status) { return status >= 200 && status < 300; }

}  // namespace

VendorClient::VendorClient() : VendorClient(build::vendorBaseUrl(), build::vendorSigningKey()) {}

VendorClient::VendorClient(std::string baseUrl, std::string signingKey,
                           std::chrono::milliseconds timeout)
    : baseUrl_(std::move(baseUrl)), signingKey_(std::move(signingKey)), timeout_(timeout) {}

// The timestamp is written as decimal digits with nothing between the three parts; for example
// timestamp 0 with an empty nonce and key hashes the single character "0".
std::string VendorClient::sign(int64_t timestamp, const std::string& nonce, const std::string& key) {
  const std::string text = std::to_string(timestamp) + nonce + key;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr);
  return toHex(std::string(reinterpret_cast<char*>(digest), len));
}

std::string VendorClient::makeNonce() {
  // Two runs of 13 random base-36 digits.
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Each of the 26 random bytes becomes one digit by taking it modulo 36, so the nonce is always
  // 26 characters long.
  const std::string bytes = randomBytes(26);
  std::string out;
  for (unsigned char b : bytes) out += digits[b % 36];
  return out;
}

nlohmann::json VendorClient::request(const std::string& path, const std::string& method,
                                     nlohmann::json body, const CancelToken& cancel) const {
  std::string url = baseUrl_ + path;
  if (path.rfind("/client", 0) == 0) {
    // Seconds rather than milliseconds: the millisecond clock is divided by 1000 before signing.
    const int64_t timestamp = Clock::system().nowMs() / 1000;
    const std::string nonce = makeNonce();
    const std::string signature = sign(timestamp, nonce, signingKey_);
    // GET and DELETE carry the signature in the query, using "&" when the path already has a
    // query. Other methods carry it in the JSON body.
    if (method == "GET" || method == "DELETE") {
      url += (url.find('?') == std::string::npos ? "?" : "&");
      url += fmt::format("timestamp={}&nonce={}&sign={}", timestamp, nonce, signature);
    } else {
      // A null or non-object body is replaced by an empty object so that the three fields can be
      // added.
      if (!body.is_object()) body = nlohmann::json::object();
      body["timestamp"] = timestamp;
      body["nonce"] = nonce;
      body["sign"] = signature;
    }
  }

  HttpRequest req;
  req.method = method;
  req.url = url;
  req.timeout = timeout_;
  req.headers = {{"Content-Type", "application/json"},
                 {"Accept", "application/json"},
                 {"Connection", "close"},
                 {"User-Agent", kUserAgent}};
  // A null body sends no text, but a signed POST always has an object body by this point.
  if (method != "GET" && method != "HEAD" && !body.is_null()) req.body = body.dump();

  log::info(fmt::format("[Vendor] {} {}", method, maskUrl(url)));
  HttpResponse response;
  try {
    response = HttpClient::send(req, cancel);
  } catch (const CancelledError&) {
    throw;
  } catch (const Error& e) {
    // Timeouts get an extra warning before the general failure line.
    if (std::string(e.what()).rfind("Request timed out", 0) == 0)
      log::warn("Request timed out for " + maskUrl(url));
    log::error(fmt::format("[Vendor] {} {} failed: {}", method, maskUrl(url), e.what()));
    throw;
  }
  log::info(fmt::format("[Vendor] {} {} answered {}", method, maskUrl(url), response.status));
  try {
    return readVendorAnswer(response.status, response.text());
  } catch (const Error& e) {
    log::error(fmt::format("[Vendor] {} {} failed: {}", method, maskUrl(url), e.what()));
    throw;
  }
}

nlohmann::json readVendorAnswer(int status, const std::string& text) {
  // 401 wins over everything else, even over a body with a success code.
  if (status == 401) throw Error("Unauthorized");
  // Parsing without exceptions marks bad text as discarded, so the status can still choose the
  // error.
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    if (!isSuccess(status))
      throw Error(fmt::format("Request failed with status {}: {}...", status, utf8Head(text, 200)));
    // A blank success answer becomes an empty object; whitespace-only text counts as blank.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return nlohmann::json::object();
    throw Error(fmt::format("Invalid JSON response: {}...", utf8Head(text, 50)));
  }
  auto messageOr = [&](const std::string& fallback) {
    if (parsed.is_object()) {
      auto m = parsed.find("message");
      if (m != parsed.end() && m->is_string() && !m->get<std::string>().empty())
        return m->get<std::string>();
    }
    return fallback;
  };
  // The code is checked before the HTTP status, so a failing code in a 200 answer still throws. A
  // code given as a string is not checked.
  if (parsed.is_object()) {
    auto code = parsed.find("code");
    if (code != parsed.end() && code->is_number()) {
      const auto c = code->get<double>();
      if (c != 200 && c != 0 && c != 201)
        throw Error(messageOr(fmt::format("API Error: Code {}", code->dump())));
    }
  }
  if (!isSuccess(status)) {
    std::string message = messageOr(fmt::format("Request failed with status {}", status));
    // For 422 every field error is added to the message in field order. Array entries each count,
    // and non-string entries appear as JSON text.
    if (status == 422 && parsed.is_object() && parsed.contains("errors") &&
        parsed["errors"].is_object()) {
      std::vector<std::string> all;
      for (auto& [field, msgs] : parsed["errors"].items()) {
        if (msgs.is_array())
          for (auto& m : msgs) all.push_back(m.is_string() ? m.get<std::string>() : m.dump());
        else
          all.push_back(msgs.is_string() ? msgs.get<std::string>() : msgs.dump());
      }
      message += ": " + fmt::format("{}", fmt::join(all, ", "));
    }
    throw Error(message);
  }
  return parsed;
}

}  // namespace tavrin

/*
 * Masks credentials in log text, URLs, request bodies, header objects and status-report records,
 * and sends the run's log lines and node reports through that mask. CredentialMask keeps the
 * secret values given to addSecret. text() replaces each of them with "***". url, body, headers
 * and record first apply the name-based rules of maskUrl, isSensitiveName or maskHeaderValue, then
 * text(). ApiWorkflowRun masks every message once before it enters the run log and the console,
 * and masks a report's result and error before the status callback sees them.
 */
#include "core/api_workflow/api_workflow_run.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <ctime>

#include "core/base/log.h"
#include "core/net/log_mask.h"

namespace tavrin {

namespace {

constexpr std::string_view kMask = "***";

// "HH:MM:SS" in local time; localtime_r fills the local tm, and the 16-byte buffer holds the 8
// characters plus the terminator.
std::string localTimeStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return buf;
}

}  // namespace

void CredentialMask::addSecret(const std::string& value) {
  // An empty value is skipped, since it would match at every position of every text.
  if (!value.empty()) secrets_.push_back(value);
}

std::string CredentialMask::text(std::string_view text) const {
  std::string out(text);
  for (const auto& secret : secrets_) {
    // The search resumes just after the inserted "***", so masked text is never matched again.
    // Example: secret "ab" in "xabab" gives "x***ab", then the search from index 4 gives
    // "x******".
    for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + kMask.size()))
      out.replace(at, secret.size(), kMask);
  }
  return out;
}

// Sensitive query parameters are masked by maskUrl first; then secret values are masked anywhere
// in the result.
std::string CredentialMask::url(std::string_view url) const { return text(maskUrl(url)); }

std::string CredentialMask::body(std::string_view body) const {
  std::string out;
  out.reserve(body.size());
  // Form fields: the same rule as query parameters.
  if (body.find('"') == std::string_view::npos && body.find('=') != std::string_view::npos) {
    // The leading "?" makes maskUrl read the whole body as a query string, and substr(1) drops it
    // again before the secret masking.
    const std::string masked = maskUrl(std::string("?").append(body));
    return text(std::string_view(masked).substr(1));
  }
  // JSON text: "name": "value" pairs whose name is sensitive.
  size_t i = 0;
  // i is the first byte not yet copied to out. Each pass takes the next quoted string. When it is
  // a sensitive name followed by ':' and a quoted value, that value is replaced. Otherwise the
  // string is copied through its closing quote, and the next pass may treat a value string as a
  // name.
  while (i < body.size()) {
    const size_t open = body.find('"', i);
    if (open == std::string_view::npos) break;
    size_t close = open + 1;
    while (close < body.size() && body[close] != '"') close += body[close] == '\\' ? 2 : 1;
    // An unterminated string ends the scan; the tail is appended unchanged below.
    if (close >= body.size()) break;
    size_t colon = close + 1;
    while (colon < body.size() && std::isspace(static_cast<unsigned char>(body[colon]))) ++colon;
    size_t value = colon + 1;
    while (value < body.size() && std::isspace(static_cast<unsigned char>(body[value]))) ++value;
    // Example: {"token": "abc"} gives open 1, close 7, colon 8, value 10. The text up to and
    // including index 10 is copied, "***" and the closing quote are added, i becomes 15, and the
    // final "}" is appended after the loop.
    if (colon < body.size() && body[colon] == ':' && value < body.size() && body[value] == '"' &&
        isSensitiveName(body.substr(open + 1, close - open - 1))) {
      size_t end = value + 1;
      while (end < body.size() && body[end] != '"') end += body[end] == '\\' ? 2 : 1;
      out.append(body.substr(i, value + 1 - i));
      out.append(kMask);
      // A value without a closing quote gets none, and i moves to the end of the body.
      if (end < body.size()) out += '"';
      i = std::min(end + 1, body.size());
      continue;
    }
    out.append(body.substr(i, close + 1 - i));
    i = close + 1;
  }
  if (i < body.size()) out.append(body.substr(i));
  return text(out);
}

// A non-object falls back to record. String values are masked by header name, then for secrets;
// other values go through record.
json CredentialMask::headers(const json& headers) const {
  if (!headers.is_object()) return record(headers);
  json out = json::object();
  for (auto& [name, value] : headers.items())
    out[name] = value.is_string() ? json(text(maskHeaderValue(name, value.get<std::string>())))
                                  : record(value);
  return out;
}

json CredentialMask::record(const json& value) const {
  // With no secrets added, strings are returned as they are.
  if (value.is_string()) return secrets_.empty() ? value : json(text(value.get<std::string>()));
  if (value.is_array()) {
    json out = json::array();
    for (const auto& e : value) out.push_back(record(e));
    return out;
  }
  if (!value.is_object()) return value;
  json out = json::object();
  for (auto& [k, v] : value.items()) {
    if (k == "headers") {
      out[k] = headers(v);
    } else if (k == "url" && v.is_string()) {
      out[k] = url(v.get<std::string>());
    } else {
      out[k] = record(v);
    }
  }
  return out;
}

void ApiWorkflowRun::add(bool warning, const std::string& message) {
  // Masked once, so the run log and the console line carry the same text.
  const std::string masked = mask.text(message);
  logs.push_back(fmt::format("[{}] {}", localTimeStamp(), masked));
  if (warning)
    log::warn("[ApiWorkflow] " + masked);
  else
    log::info("[ApiWorkflow] " + masked);
}

void ApiWorkflowRun::info(const std::string& message) { add(false, message); }
void ApiWorkflowRun::warn(const std::string& message) { add(true, message); }

// Without a status callback, nothing is masked or sent.
void ApiWorkflowRun::report(const RunNode& node, const std::string& state, const json& result,
                            const std::string& error) {
  if (!onStatus_) return;
  onStatus_(node.id, state, mask.record(result), mask.text(error));
}

}  // namespace tavrin

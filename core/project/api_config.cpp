/*
 * Converts endpoint records to and from JSON, keeping unknown members in extra. It also holds the
 * rules that depend on the provider kind: which kinds can chat, which need a key, and how the
 * Authorization value is built. mergeApiConfig sends changes through the same JSON conversion, so
 * an update gets the same type checks as reading a record.
 */
#include "core/project/api_config.h"

#include <algorithm>
#include <cmath>

#include "core/base/json_fields.h"

namespace tavrin {

void to_json(json& j, const ApiConfig& c) {
  // Unknown members are written first, so a known field overwrites any clash.
  j = c.extra.is_object() ? c.extra : json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["provider"] = c.provider;
  j["baseUrl"] = c.baseUrl;
  j["apiKey"] = c.apiKey;
  j["uploadToken"] = c.uploadToken;
  j["model"] = c.model;
  // A missing timeout is left out instead of being written as null.
  if (c.timeout) j["timeout"] = *c.timeout;
}

void from_json(const json& j, ApiConfig& c) {
  if (!j.is_object()) throw json::type_error::create(302, "API configuration is not an object", &j);
  readField(j, "id", c.id);
  readField(j, "name", c.name);
  readField(j, "provider", c.provider);
  readField(j, "baseUrl", c.baseUrl);
  readField(j, "apiKey", c.apiKey);
  readField(j, "uploadToken", c.uploadToken);
  readField(j, "model", c.model);
  // An absent or null timeout clears the field. A number is rounded to whole milliseconds (1500.6
  // becomes 1501), while NaN or infinity throws.
  if (auto it = j.find("timeout"); it != j.end() && !it->is_null()) {
    if (!it->is_number()) throw json::type_error::create(302, "timeout is not a number", &*it);
    const double ms = it->get<double>();
    if (!std::isfinite(ms)) throw json::type_error::create(302, "timeout is not a number", &*it);
    c.timeout = static_cast<int64_t>(std::llround(ms));
  } else {
    c.timeout.reset();
  }
  c.extra = unknownMembers(
      j, {"id", "name", "provider", "baseUrl", "apiKey", "uploadToken", "model", "timeout"});
}

namespace {

bool isBlank(const std::string& text) {
  // Empty or whitespace-only text counts as blank.
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool isWebhookProvider(const std::string& provider) {
  return provider == "n8n" || provider == "custom";
}

}  // namespace

const std::vector<std::string>& chatProviders() {
  static const std::vector<std::string> kinds = {"openai", "volcano", "yunwu"};
  return kinds;
}

bool isChatProvider(const std::string& provider) {
  return std::ranges::find(chatProviders(), provider) != chatProviders().end();
}

std::optional<std::string> apiConfigProblem(const ApiConfig& config) {
  if (isBlank(config.name)) return "配置名称不能为空";
  const bool keyless = config.provider == "comfyui" || isWebhookProvider(config.provider);
  if (!keyless && isBlank(config.apiKey)) return "API Key 不能为空";
  return std::nullopt;
}

std::string authorizationValue(const ApiConfig& config) {
  if (config.apiKey.empty()) return "";
  // Example: the key "abc" gives "abc" for "n8n" or "custom", and "Bearer abc" for any other
  // provider.
  return isWebhookProvider(config.provider) ? config.apiKey : "Bearer " + config.apiKey;
}

void mergeApiConfig(ApiConfig& config, const json& changes) {
  if (!changes.is_object()) return;
  // The final get<ApiConfig>() throws on a mistyped member, and config is assigned only after it
  // succeeds.
  json merged = config;
  for (auto& [k, v] : changes.items())
    if (k != "id") merged[k] = v;
  config = merged.get<ApiConfig>();
}

}  // namespace tavrin

#include "core/project/api_config.h"

#include <cmath>

#include "core/base/json_fields.h"

namespace tavrin {

void to_json(json& j, const ApiConfig& c) {
  j = c.extra.is_object() ? c.extra : json::object();
  j["id"] = c.id;
  j["name"] = c.name;
  j["provider"] = c.provider;
  j["baseUrl"] = c.baseUrl;
  j["apiKey"] = c.apiKey;
  j["uploadToken"] = c.uploadToken;
  j["model"] = c.model;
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

void mergeApiConfig(ApiConfig& config, const json& changes) {
  if (!changes.is_object()) return;
  json merged = config;
  for (auto& [k, v] : changes.items())
    if (k != "id") merged[k] = v;
  config = merged.get<ApiConfig>();
}

}  // namespace tavrin

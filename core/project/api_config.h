#pragma once
// One configured endpoint (a ComfyUI server, a chat endpoint, a relay, a webhook). Keys the
// program does not know are kept as they were read.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin {

using json = nlohmann::json;

struct ApiConfig {
  std::string id;
  std::string name;
  std::string provider;  // "comfyui", "openai", "volcano", "yunwu", "n8n", "custom"
  std::string baseUrl;
  std::string apiKey;  // clear text in memory; protected only where it is stored
  std::string uploadToken;
  std::string model;
  std::optional<int64_t> timeout;  // milliseconds; absent when the record never had one
  json extra = json::object();
};

void to_json(json& j, const ApiConfig& c);
// Throws when a member has the wrong type, so a damaged record is noticed.
void from_json(const json& j, ApiConfig& c);

// Lays the members of `changes` over a record (`updateApiConfig`); an id change is ignored.
void mergeApiConfig(ApiConfig& config, const json& changes);

}  // namespace tavrin

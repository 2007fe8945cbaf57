#pragma once
// One configured endpoint (a ComfyUI server, a chat endpoint, a relay, a webhook). Keys the
// program does not know are kept as they were read.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

// OpenAI-compatible chat endpoints ("openai", "volcano", "yunwu"): the only kinds a language
// model can be asked through.
const std::vector<std::string>& chatProviders();
bool isChatProvider(const std::string& provider);

// Why the record may not be saved ("配置名称不能为空", "API Key 不能为空"), or nothing.
// ComfyUI servers and webhooks ("n8n", "custom") work without a key.
std::optional<std::string> apiConfigProblem(const ApiConfig& config);

// The Authorization header the endpoint expects for its key, "" without a key: webhooks get the
// key unchanged, every other kind a bearer token.
std::string authorizationValue(const ApiConfig& config);

}  // namespace tavrin

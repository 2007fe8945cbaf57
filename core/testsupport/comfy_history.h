#pragma once
// What a ComfyUI server ran, read back from its /history, for tests that check the prompt sent.
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/net/http_client.h"

namespace tavrin::test {

using json = nlohmann::json;

// The history entries of the prompts the server at `baseUrl` ran, oldest first.
inline std::vector<json> comfyHistory(const std::string& baseUrl) {
  HttpRequest r;
  r.url = baseUrl + "/history";
  const json history = json::parse(HttpClient::send(r).body);
  std::vector<std::pair<int, json>> numbered;
  for (const auto& [id, entry] : history.items()) numbered.emplace_back(entry["prompt"][0].get<int>(), entry);
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<json> out;
  for (auto& [n, entry] : numbered) out.push_back(std::move(entry));
  return out;
}

// The newest history entry; null when the server ran nothing yet.
inline json lastComfyHistoryEntry(const std::string& baseUrl) {
  auto entries = comfyHistory(baseUrl);
  return entries.empty() ? json() : std::move(entries.back());
}

}  // namespace tavrin::test

#pragma once
// The language-model client: OpenAI-compatible chat completions against the endpoint of one
// API configuration. Text calls (storyboard, prompt refinement) run under the configuration's
// time limit and read the answer as a stream; vision calls send their images. It keeps no state
// between calls, so one instance may serve several job threads at once. Calls block.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/cancel_token.h"
#include "core/project/api_config.h"
#include "core/llm/script_generator.h"

namespace tavrin {

class ScriptProvider : public ScriptGenerator {
 public:
  explicit ScriptProvider(ApiConfig config);

  // The answer text, unchanged (fences and reasoning blocks are the caller's to strip).
  // A non-empty first image makes it a vision call (generateReversePrompt); `originalContent`
  // is for workflow-backed providers and is not used here. Throws CancelledError("Cancelled by
  // user"), or Error with "API Key is missing. Please configure it in settings.", "Request timed
  // out after N seconds", "API Error: ...", "Failed to parse API response as JSON", "Empty
  // response from API", or the transport's own text.
  std::string generateScript(
      const std::string& prompt, const std::string& model = {}, const CancelToken& signal = {},
      const std::vector<std::string>& images = {},
      const std::optional<std::string>& originalContent = std::nullopt) const override;

  // A vision answer about the images (http(s) or data: URLs, sent untouched and in order; empty
  // ones are left out). Runs under the caller's signal only: no time limit and no key check.
  // "Empty response from Reverse Prompt API" when the answer has no content.
  std::string generateReversePrompt(const std::string& prompt, const std::string& model,
                                    const std::vector<std::string>& imageUrls,
                                    const CancelToken& signal = {}) const;

  // `baseUrl` without one trailing "/", then "/chat/completions" unless it already ends so.
  static std::string endpointUrl(const std::string& baseUrl);
  // The caller's model, else the configuration's, else "gpt-3.5-turbo".
  std::string resolveModel(const std::string& model) const;
  // The time limit of a text call in milliseconds: the configured one, else 300000.
  int64_t timeLimitMs() const;

  // Bodies keep their members in the order sent.
  static nlohmann::ordered_json textRequestBody(const std::string& model,
                                                const std::string& prompt);
  static nlohmann::ordered_json visionRequestBody(const std::string& model,
                                                  const std::string& prompt,
                                                  const std::vector<std::string>& imageUrls);

  const ApiConfig& config() const { return config_; }

 private:
  ApiConfig config_;
};

}  // namespace tavrin

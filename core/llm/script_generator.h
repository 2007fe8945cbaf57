#pragma once
// What storyboard generation, reverse prompts and prompt refinement call: a language model, or
// an API workflow that has taken the function over. Both answer with text and block.
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"

namespace tavrin {

class ScriptGenerator {
 public:
  virtual ~ScriptGenerator() = default;
  // `originalContent` is the raw material behind the prompt (the chapter text for a
  // storyboard); workflows may take it instead of the prompt. Throws CancelledError on
  // cancellation and Error for every failure, with the message the user sees.
  virtual std::string generateScript(const std::string& prompt, const std::string& model,
                                     const CancelToken& signal,
                                     const std::vector<std::string>& images,
                                     const std::optional<std::string>& originalContent) const = 0;
};

}  // namespace tavrin

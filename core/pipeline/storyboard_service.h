#pragma once
// Turns a chapter into a storyboard proposal: the fixed request to the language model (or the
// API workflow that took the function over), then the cleaning and parsing of its answer.
// Without a model the chapter's lines become the shots. Blocks; runs on a job thread.
#include <chrono>
#include <memory>
#include <string>

#include "core/base/cancel_token.h"
#include "core/pipeline/storyboard_answer.h"
#include "core/llm/script_generator.h"

namespace tavrin {

class StoryboardService {
 public:
  // `generator` null: no storyboard endpoint is chosen, the offline splitter answers after
  // `offlinePause`.
  explicit StoryboardService(std::shared_ptr<const ScriptGenerator> generator,
                             std::chrono::milliseconds offlinePause = std::chrono::milliseconds(2000));

  // Throws CancelledError when `signal` ends the wait or the request, and Error with the
  // provider's or the parser's message otherwise.
  StoryboardProposal generateStoryboard(const std::string& chapterText, const CancelToken& signal) const;

 private:
  std::shared_ptr<const ScriptGenerator> generator_;
  std::chrono::milliseconds offlinePause_;
};

}  // namespace tavrin

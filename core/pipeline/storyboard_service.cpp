/*
 * Runs one storyboard request. With no generator it waits out the offline pause, which a cancel
 * can end, and then splits the chapter offline. Otherwise it builds the fixed request from the
 * chapter, sends it through the generator and parses the answer into a proposal. Failures are
 * logged and rethrown unchanged.
 */
#include "core/pipeline/storyboard_service.h"

#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/log.h"

namespace tavrin {

StoryboardService::StoryboardService(std::shared_ptr<const ScriptGenerator> generator,
                                     std::chrono::milliseconds offlinePause)
    : generator_(std::move(generator)), offlinePause_(offlinePause) {}

StoryboardProposal StoryboardService::generateStoryboard(const std::string& chapterText,
                                                         const CancelToken& signal) const {
  if (!generator_) {
    log::warn("No script config found, using mock generation");
    // A false result from waitFor means the token ended the pause, which is reported as a
    // cancellation.
    if (!signal.waitFor(offlinePause_)) throw CancelledError("Cancelled by user");
    return offlineStoryboard(chapterText);
  }
  try {
    const std::string prompt = storyboardRequest(chapterText);
    log::info("[StoryboardService] Requesting script generation...");
    // The chapter text travels with the prompt as the last argument as well as inside it.
    const std::string content = generator_->generateScript(prompt, "", signal, {}, chapterText);
    log::info(fmt::format("[StoryboardService] Received content length: {}", content.size()));
    return proposalFromAnswer(parseStoryboardAnswer(content));
  } catch (const std::exception& e) {
    log::error(fmt::format("Storyboard generation failed: {}", e.what()));
    // A bare rethrow keeps the exception's own type, so callers can still tell a CancelledError
    // from other errors.
    throw;
  }
}

}  // namespace tavrin

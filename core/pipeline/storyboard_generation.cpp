// StoryboardStore: the storyboard generation. The request and the parsing of its answer run on
// the job pool; the progress ticker and every change of state run on the loop.
#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "core/pipeline/shot.h"
#include "core/pipeline/storyboard_service.h"
#include "core/pipeline/storyboard_store.h"

namespace tavrin {

namespace {

constexpr int kProgressStep = 10;
constexpr int kProgressCap = 90;

void logCancelled() { log::info("Storyboard generation cancelled"); }

}  // namespace

void StoryboardStore::generateStoryboard(const std::string& chapterId, const std::string& text,
                                         GenerationDone done) {
  dropGeneration();
  const uint64_t id = nextGenerationId_++;
  generation_.emplace();
  generation_->id = id;
  json ops = json::array();
  setGenerationState(true, 0, ops);
  if (!ops.empty()) publish(std::move(ops));
  scheduleTick(id);

  std::shared_ptr<const ScriptGenerator> generator;
  try {
    if (context_.scriptGenerator) generator = context_.scriptGenerator();
  } catch (const std::exception& e) {
    // No provider for the chosen endpoint: a failure like any other, reported after this call.
    GenerationResult result;
    result.error = e.what();
    loop_.post([alive = std::weak_ptr<int>(alive_), this, id, chapterId, result, done = std::move(done)] {
      if (!alive.expired()) finishGeneration(id, chapterId, result, done);
    });
    return;
  }
  jobs_.post([&loop = loop_, alive = std::weak_ptr<int>(alive_), this, id, chapterId, text,
              generator = std::move(generator), token = generation_->cancel.token(),
              pause = offlinePause_, done = std::move(done)]() mutable {
    GenerationResult result;
    try {
      result.proposal = StoryboardService(std::move(generator), pause).generateStoryboard(text, token);
    } catch (const CancelledError&) {
      result.cancelled = true;
    } catch (const std::exception& e) {
      result.error = e.what();
      // A transfer torn down by the cancel may fail with its own text.
      result.cancelled = isCancellationMessage(result.error) || token.cancelled();
    }
    loop.post([alive, this, id, chapterId, result = std::move(result), done = std::move(done)]() mutable {
      if (alive.expired()) return;
      finishGeneration(id, chapterId, std::move(result), done);
    });
  });
}

void StoryboardStore::scheduleTick(uint64_t generationId) {
  generation_->ticker = loop_.postAfter(kProgressTick, [this, generationId] {
    // The destructor and dropGeneration cancel this timer; the id guards a tick already due.
    if (!generation_ || generation_->id != generationId) return;
    if (generationProgress_ < kProgressCap)
      setGenerationProgress(std::min(generationProgress_ + kProgressStep, kProgressCap));
    scheduleTick(generationId);
  });
}

void StoryboardStore::dropGeneration() {
  if (!generation_) return;
  generation_->cancel.cancel();
  loop_.cancel(generation_->ticker);
  generation_.reset();
}

void StoryboardStore::cancelGeneration() {
  dropGeneration();
  json ops = json::array();
  setGenerationState(false, 0, ops);
  if (!ops.empty()) publish(std::move(ops));
}

void StoryboardStore::finishGeneration(uint64_t generationId, const std::string& chapterId,
                                       GenerationResult result, const GenerationDone& done) {
  auto tell = [&done](GenerationOutcome outcome) {
    if (done) done(outcome);
  };
  // Replaced by a newer generation or cancelled: the state belongs to someone else now.
  if (!generation_ || generation_->id != generationId) {
    logCancelled();
    return tell({"cancelled", ""});
  }
  dropGeneration();
  json ops = json::array();
  if (result.cancelled) {
    logCancelled();
    setGenerationState(false, 0, ops);
    if (!ops.empty()) publish(std::move(ops));
    return tell({"cancelled", ""});
  }
  if (!result.proposal) {
    const std::string text = result.error.empty() ? "请检查网络或API配置" : result.error;
    events_.notice("分镜生成失败", text, "destructive");
    setGenerationState(false, generationProgress_, ops);
    if (!ops.empty()) publish(std::move(ops));
    return tell({"failed", text});
  }

  const json characters = context_.characters ? context_.characters() : json::array();
  const json scenes = context_.scenes ? context_.scenes() : json::array();
  json shots = json::array();
  const json& proposed = result.proposal->shots;
  for (size_t i = 0; i < proposed.size(); ++i)
    shots.push_back(shotFromProposal(proposed[i], chapterId, i, characters, scenes));
  putChapterList(shots_, "shots", chapterId, std::move(shots), ops);
  putChapterList(suggestions_, "suggestions", chapterId, std::move(result.proposal->suggestions), ops);
  setGenerationState(false, 100, ops);
  publish(std::move(ops));
  persistProject();
  tell({"completed", ""});
}

}  // namespace tavrin

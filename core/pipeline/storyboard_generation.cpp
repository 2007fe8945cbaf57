// StoryboardStore: the storyboard generation. The request and the parsing of its answer run on
// the job pool; the progress ticker and every change of state run on the loop.
#include <fmt/format.h>

#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "core/base/utf8.h"
#include "core/pipeline/shot.h"
#include "core/pipeline/storyboard_service.h"
#include "core/pipeline/storyboard_store.h"

namespace tavrin {

namespace {

constexpr int kProgressStep = 10;
constexpr int kProgressCap = 90;

void logCancelled() { log::info("Storyboard generation cancelled"); }

constexpr const char* kOfflineTitle = "未设置分镜脚本接口";
constexpr const char* kOfflineText =
    "已按行拆分为占位分镜；在 系统设置 → API 配置 中添加语言模型接口并选为分镜脚本接口后可由 AI 生成。";

}  // namespace

void StoryboardStore::generateStoryboard(const std::string& chapterId, const std::string& text,
                                         GenerationDone done) {
  dropGeneration();
  const uint64_t id = nextGenerationId_++;
  generation_.emplace();
  generation_->id = id;
  generation_->chapterId = chapterId;
  generation_->projectId = projectOfChapter(chapterId);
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
    loop_.post([alive = std::weak_ptr<int>(alive_), this, id, result, done = std::move(done)] {
      if (!alive.expired()) finishGeneration(id, result, done);
    });
    return;
  }
  generation_->offline = !generator;
  jobs_.post([&loop = loop_, alive = std::weak_ptr<int>(alive_), this, id, text,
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
    loop.post([alive, this, id, result = std::move(result), done = std::move(done)]() mutable {
      if (alive.expired()) return;
      finishGeneration(id, std::move(result), done);
    });
  });
}

bool StoryboardStore::generateFromEditor(const std::string& chapterId, const std::string& text) {
  if (isGenerating_) return false;
  if (!scriptStatus_.configured) {
    events_.notice("配置缺失", "请先在设置中指定'分镜脚本接口'", "destructive");
    return false;
  }
  if (utf8Trim(text).empty()) {
    events_.notice("内容为空", "章节内容为空，无法生成分镜", "destructive");
    return false;
  }
  if (context_.showStoryboardScreen) context_.showStoryboardScreen();
  generateStoryboard(chapterId, text);
  return true;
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

void StoryboardStore::finishGeneration(uint64_t generationId, GenerationResult result, const GenerationDone& done) {
  auto tell = [&done](GenerationOutcome outcome) {
    if (done) done(outcome);
  };
  // Replaced by a newer generation or cancelled: the state belongs to someone else now.
  if (!generation_ || generation_->id != generationId) {
    logCancelled();
    return tell({"cancelled", ""});
  }
  const std::string chapterId = generation_->chapterId;
  const std::optional<std::string> projectId = generation_->projectId;
  const bool offline = generation_->offline;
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

  // Matched against the assets of the project the generation started in, open or not.
  const json characters = projectId && context_.characters ? context_.characters(*projectId) : json::array();
  const json scenes = projectId && context_.scenes ? context_.scenes(*projectId) : json::array();
  json shots = json::array();
  const json& proposed = result.proposal->shots;
  for (size_t i = 0; i < proposed.size(); ++i)
    shots.push_back(shotFromProposal(proposed[i], chapterId, i, characters, scenes));
  putChapterList(shots_, "shots", chapterId, std::move(shots), ops);
  putChapterList(suggestions_, "suggestions", chapterId, std::move(result.proposal->suggestions), ops);
  setGenerationState(false, 100, ops);
  publish(std::move(ops));
  if (projectId) persistProject(*projectId);
  // Placeholder shots look like a model's answer: say where they came from.
  if (offline) events_.notice(kOfflineTitle, kOfflineText);
  tell({"completed", ""});
}

}  // namespace tavrin

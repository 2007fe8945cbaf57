// Reading a storyboard answer that the model's output limit cut off: cleaning, repair and
// parsing of a 1 MB answer into proposed shots (goal: under 20 ms), and its parts.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/pipeline/storyboard_answer.h"

namespace tavrin {
namespace {

using nlohmann::json;

// A reasoning block, then a fenced answer with characters and scenes first and about 1 MB of
// shots, cut off inside a text of the last shot.
std::string truncatedAnswer() {
  json answer = {{"characters", json::array()}, {"scenes", json::array()}, {"shots", json::array()}};
  for (int i = 0; i < 20; ++i) {
    answer["characters"].push_back({{"name", "角色" + std::to_string(i)},
                                    {"image_prompt", "全身照，古装，长发，白背景，立正姿势"}});
    answer["scenes"].push_back({{"name", "场景" + std::to_string(i)}, {"image_prompt", "雨夜的长街，灯笼，无人"}});
  }
  const std::string text = "镜头缓缓推进，雨水顺着屋檐滴落，她回头望向身后的长街，眼神里带着犹豫。";
  size_t size = answer.dump(2).size();
  for (int i = 1; size < 1024 * 1024; ++i) {
    json shot = {{"sequence", i},
                 {"description", text + " \"特写\" " + text},
                 {"dialogue", "角色1：我们走吧，天快亮了。"},
                 {"startFramePrompt", text},
                 {"endFramePrompt", text},
                 {"duration", 4},
                 {"scene", "场景1"},
                 {"characters", {"角色1", "角色2"}},
                 {"videoPrompt", "Slow dolly in, rain falling, she turns her head, warm lantern light."}};
    size += shot.dump(2).size() + 8;  // roughly its size once indented inside the list
    answer["shots"].push_back(std::move(shot));
  }
  std::string body = answer.dump(2);
  body = body.substr(0, body.rfind("镜头缓缓推进"));
  return "<think>\n先列出人物和场景，再逐镜拆分。\n</think>\n\n```json\n" + body;
}

void BM_ReadTruncatedAnswer(benchmark::State& state) {
  const std::string content = truncatedAnswer();
  size_t shots = 0;
  for (auto _ : state) {
    StoryboardProposal p = proposalFromAnswer(parseStoryboardAnswer(content));
    shots = p.shots.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["answer_KB"] = content.size() / 1024.0;
  state.counters["shots"] = static_cast<double>(shots);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ReadTruncatedAnswer)->Unit(benchmark::kMillisecond);

void BM_CleanAnswer(benchmark::State& state) {
  const std::string content = truncatedAnswer();
  for (auto _ : state) benchmark::DoNotOptimize(cleanAnswer(content));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_CleanAnswer)->Unit(benchmark::kMillisecond);

void BM_RepairJson(benchmark::State& state) {
  const std::string cleaned = cleanAnswer(truncatedAnswer());
  for (auto _ : state) benchmark::DoNotOptimize(repairJson(cleaned));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * cleaned.size()));
}
BENCHMARK(BM_RepairJson)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

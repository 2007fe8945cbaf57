// API workflow templates: substituting a large JSON request body (goal: a 100 KB template with
// 200 placeholders in under 2 ms), and evaluating a polling condition.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "core/api_workflow/condition.h"
#include "core/api_workflow/substitute.h"

namespace tavrin {
namespace {

using nlohmann::json;

// A request body of about 100 KB: fixed text with escaped quotes between 200 placeholders, half
// inside JSON strings and half bare, naming texts, numbers, lists and request-node paths.
struct LargeTemplate {
  std::string text;
  json context = json::object();
};

LargeTemplate largeTemplate() {
  LargeTemplate t;
  const std::string filler(440, 'x');
  t.text = "{";
  for (int i = 0; i < 200; ++i) {
    const std::string name = "v" + std::to_string(i);
    switch (i % 4) {
      case 0: t.context[name] = "第" + std::to_string(i) + "镜: 她说 \"走吧\"\n"; break;
      case 1: t.context[name] = i * 1.5; break;
      case 2: t.context[name] = json::array({i, "x", json{{"k", i}}}); break;
      default: t.context["Step " + std::to_string(i)] = {{"data", {{"id", name}}}, {"status", 200}};
    }
    const std::string placeholder = i % 4 == 3 ? "{{Step " + std::to_string(i) + ".data.id}}" : "{{" + name + "}}";
    t.text += "\"note" + std::to_string(i) + "\": \"" + filler + " \\\"quoted\\\" \", ";
    if (i % 2 == 0)
      t.text += "\"f" + std::to_string(i) + "\": \"" + placeholder + "\", ";
    else
      t.text += "\"f" + std::to_string(i) + "\": " + placeholder + ", ";
  }
  t.text += "\"end\": true}";
  return t;
}

void BM_SubstituteLargeJsonTemplate(benchmark::State& state) {
  const LargeTemplate t = largeTemplate();
  size_t outSize = 0;
  for (auto _ : state) {
    std::string out = substituteVariables(t.text, t.context);
    outSize = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["template_KB"] = t.text.size() / 1024.0;
  state.counters["placeholders"] = static_cast<double>(findPlaceholders(t.text).size());
  state.counters["output_KB"] = outSize / 1024.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * t.text.size()));
}
BENCHMARK(BM_SubstituteLargeJsonTemplate)->Unit(benchmark::kMicrosecond);

// One poll's success check: parse and evaluate, as the engine does on each attempt.
void BM_EvaluatePollingCondition(benchmark::State& state) {
  const json names = {{"response",
                       {{"status", 200},
                        {"data", {{"status", "succeeded"}, {"output", {{"url", "http://x/y.png"}}}}}}}};
  for (auto _ : state) {
    bool ok = evaluateCondition(
        "response.status === 200 && (response.data.status === 'succeeded' || "
        "response.data.output.url != null)",
        names);
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_EvaluatePollingCondition)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin

BENCHMARK_MAIN();

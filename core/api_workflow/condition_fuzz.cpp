// Any text either parses as a condition or is refused with ConditionError, and a parsed
// condition evaluates or fails with ConditionError: nothing else may escape, crash or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/api_workflow/condition.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const nlohmann::json names = nlohmann::json::parse(R"({
    "response": {"status": 200, "headers": {"content-type": "application/json"},
                 "data": {"status": "succeeded", "progress": 0.5, "items": [{"url": "a"}, null, [1]],
                          "nested": {"deep": {"v": ""}}, "名字": "中", "n": null, "t": true}},
    "context": {"Create Job": {"status": 201, "data": {"id": "job-1"}}}
  })");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const tavrin::Condition condition = tavrin::Condition::parse(text);
    try {
      condition.evaluate(names);
    } catch (const tavrin::ConditionError&) {
    }
  } catch (const tavrin::ConditionError&) {
  }
  return 0;
}

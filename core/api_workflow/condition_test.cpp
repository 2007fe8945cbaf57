/*
 * Table-driven checks of condition evaluation against the fixed names in kNames. One table pairs
 * expressions with their expected truth, and another lists texts that must throw ConditionError.
 * Two more tests show that && and || skip an unknown name on the side they do not need, and that a
 * single parsed Condition can be evaluated against different name objects. A ConditionError raised
 * in the first table is recorded as a failure for that case, so the loop goes on to the rest.
 */
#include "core/api_workflow/condition.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using nlohmann::json;

// count is a string so loose and strict comparisons differ. empty, zero and nothing are the false
// values, and missing is deliberately absent. dash-key, 名字 and "Create Job" can only be reached
// with quoted bracket keys.
const json kNames = json::parse(R"({
  "response": {
    "status": 200,
    "data": {"status": "succeeded", "progress": 100, "count": "3", "done": true, "empty": "",
             "zero": 0, "nothing": null, "items": [{"url": "a"}, {"url": "b"}], "ids": [1, 2],
             "nested": {"deep": {"value": "x"}}, "dash-key": "d", "名字": "中"}
  },
  "context": {"Create Job": {"status": 201, "data": {"id": "job-1"}}}
})");

TEST(Condition, EvaluatesTheLanguage) {
  struct Case {
    const char* expression;
    bool expected;
  };
  const Case cases[] = {
      // Comparisons, strict and loose.
      {"response.data.status === 'succeeded'", true},
      {"response.data.status === \"succeeded\"", true},
      {"response.data.status !== 'failed'", true},
      {"response.status === 200", true},
      {"response.status == '200'", true},
      {"response.status === '200'", false},
      {"response.data.count == 3", true},
      {"response.data.count === 3", false},
      {"response.data.done == 1", true},
      {"response.data.nothing == null", true},
      {"response.data.nothing === null", true},
      {"response.data.missing == null", true},
      {"response.data.missing === null", false},
      {"response.data.missing === undefined", true},
      {"response.data.ids == '1,2'", true},
      {"response.data.items === response.data.items", true},
      {"response.data.progress >= 100", true},
      {"response.data.progress > 99.5", true},
      {"response.data.progress < 1e3", true},
      {"response.data.count <= '3'", true},
      {"'abc' < 'abd'", true},
      {"response.data.missing > 0", false},
      {"response.data.missing <= 0", false},
      {"-1 < response.data.zero", true},
      {"0x10 === 16", true},
      // Truth of plain values.
      {"response.data.done", true},
      {"response.data.empty", false},
      {"response.data.zero", false},
      {"response.data.items", true},
      {"!response.data.missing", true},
      {"!!response.data.status", true},
      // Logical operators, precedence and parentheses.
      {"response.status === 200 && response.data.status === 'succeeded'", true},
      {"response.data.status === 'failed' || response.data.progress === 100", true},
      {"false || true && false", false},
      {"(false || true) && true", true},
      {"!(response.status === 200)", false},
      // Member access: "[n]", quoted keys, missing values on the way, length.
      {"response.data.items[1].url === 'b'", true},
      {"response.data['dash-key'] === 'd'", true},
      {"response.data[\"名字\"] === '中'", true},
      {"response.data.nested.deep.value === 'x'", true},
      {"response.data.missing.deeper.still === undefined", true},
      {"response.data.nothing.deeper === undefined", true},
      {"response.data.items.length === 2", true},
      {"response.data.status.length === 9", true},
      {"response.data.items[5].url", false},
      // The trigger also sees the run context.
      {"context['Create Job'].data.id === 'job-1'", true},
      // Escapes in strings.
      {"'it\\'s' === \"it's\"", true},
      {"'\\u4e2d' === response.data['名字']", true},
  };
  for (const auto& c : cases) {
    try {
      // Each case is checked on its own, and the expression is printed with any mismatch.
      EXPECT_EQ(evaluateCondition(c.expression, kNames), c.expected) << c.expression;
    } catch (const ConditionError& e) {
      ADD_FAILURE() << c.expression << ": " << e.what();
    }
  }
}

// Covers lexical refusals (a lone '=', '&' or ';', an unterminated quote, and "1abc") as well as
// grammar refusals. unknownName fails at evaluation rather than at parse. The 300 parentheses and
// 500 '!' exceed kMaxDepth.
TEST(Condition, RefusesWhatIsNotAnExpression) {
  const std::string cases[] = {
      "",
      "   ",
      "response.data.status = 'done'",
      "response.data.status === ",
      "response.data.status === 'done",
      "(response.status === 200",
      "response.status === 200)",
      "response..data",
      "response.data[status]",
      "response.data.status & 1",
      "response.data.status; 1",
      "1abc",
      "fetch('http://x')",
      "unknownName === 1",
      std::string(300, '('),
      std::string(500, '!') + "true",
  };
  for (const auto& expression : cases)
    EXPECT_THROW(evaluateCondition(expression, kNames), ConditionError) << expression;
}

TEST(Condition, ShortCircuitSkipsTheOtherSide) {
  // unknownName would throw if it were evaluated, so a result here proves the right side was
  // skipped.
  EXPECT_FALSE(evaluateCondition("false && unknownName", kNames));
  EXPECT_TRUE(evaluateCondition("true || unknownName", kNames));
}

TEST(Condition, ParsesOnceAndEvaluatesMany) {
  const Condition c = Condition::parse("response.data.status === 'succeeded'");
  EXPECT_TRUE(c.evaluate(kNames));
  EXPECT_FALSE(c.evaluate({{"response", {{"data", {{"status", "running"}}}}}}));
  // response is null here, so member access gives undefined and the comparison is false rather
  // than failing.
  EXPECT_FALSE(c.evaluate({{"response", nullptr}}));
}

}  // namespace
}  // namespace tavrin

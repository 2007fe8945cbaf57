/*
 * Checks substitution, paths, number text and placeholder listing against one fixed context. The
 * context holds a key with a space ("my label"), a key with a space whose value has members
 * ("Create Job"), and a "response" object, so whole-key lookup, path lookup and the response.data
 * fallback can each be reached by name.
 */
#include "core/api_workflow/substitute.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

// "quote" holds both a quote and a line break, so its escaping inside a JSON string can be
// checked.
const json kContext = json::parse(R"({
  "prompt": "a cat",
  "seed": 42,
  "ratio": 0.5,
  "flag": true,
  "nothing": null,
  "quote": "say \"hi\"\nbye",
  "tags": ["a", "b"],
  "opts": {"k": 1},
  "my label": "spaced",
  "Create Job": {"data": {"id": "job-7", "items": [{"url": "u0"}]}, "status": 201},
  "response": {"data": {"id": "r-1", "status": "done"}, "status": 200}
})");

TEST(SubstituteVariables, ReplacesByPlaceAndKind) {
  struct Case {
    const char* tmpl;
    const char* expected;
  };
  // Each expected string is the exact template output.
  const Case cases[] = {
      {"", ""},
      {"no placeholders", "no placeholders"},
      {"{{prompt}}", "a cat"},
      {"{{ prompt }}", "a cat"},
      // Numbers: bare outside a string, digits inside quotes.
      {R"({"seed": {{seed}}})", R"({"seed": 42})"},
      {R"({"seed": "{{seed}}"})", R"({"seed": "42"})"},
      {"r={{ratio}} f={{flag}} n={{nothing}}", "r=0.5 f=true n=null"},
      // Text inside a JSON string is escaped once; outside it goes in as it is.
      {R"({"p": "{{quote}}"})", R"({"p": "say \"hi\"\nbye"})"},
      {"{{quote}}", "say \"hi\"\nbye"},
      // Objects and lists: JSON text outside, escaped JSON text inside a string.
      {R"({"t": {{tags}}, "o": {{opts}}})", R"({"t": ["a","b"], "o": {"k":1}})"},
      {R"({"t": "{{tags}}"})", R"({"t": "[\"a\",\"b\"]"})"},
      // An escaped quote does not open or close a string.
      {R"({"a": "x\"{{prompt}}"})", R"({"a": "x\"a cat"})"},
      {R"(\"{{tags}})", R"(\"["a","b"])"},
      // Whole keys with spaces, then paths, then the response.data fallback.
      {"{{my label}}", "spaced"},
      {"{{Create Job.data.id}}/{{Create Job.status}}", "job-7/201"},
      {"{{Create Job.data.items[0].url}}", "u0"},
      {"/q/{{response.id}}", "/q/r-1"},
      {"{{response.data.id}}", "r-1"},
      {"{{response.status}}", "200"},
      // Unknown names and non-placeholders stay verbatim.
      {"{{missing}} {{response.data.missing}} {{Create Job.nope}}",
       "{{missing}} {{response.data.missing}} {{Create Job.nope}}"},
      {"{{}} {{ }} {{pro\nmpt}}", "{{}} {{ }} {{pro\nmpt}}"},
      {"{{{prompt}}}", "{{{prompt}}}"},
      {"{{prompt}}}} {{seed", "a cat}} {{seed"},
  };
  for (const auto& c : cases) EXPECT_EQ(substituteVariables(c.tmpl, kContext), c.expected) << c.tmpl;
}

TEST(SubstituteVariables, TextWithQuotesAndLineBreaksKeepsABodyValid) {
  // Parsing the output with nlohmann checks that it is valid JSON, not just that it matches a
  // string.
  const std::string body = substituteVariables(R"({"prompt": "{{quote}}", "seed": {{seed}}})", kContext);
  const json parsed = json::parse(body);
  EXPECT_EQ(parsed["prompt"], "say \"hi\"\nbye");
  EXPECT_EQ(parsed["seed"], 42);
}

TEST(SubstituteVariables, NumbersReadAsTheUiWritesThem) {
  // -0.0 gives "0". 1e-7 switches to exponent form, while 0.000001 stays plain. 1.5e21 is whole
  // but too large for the integer form.
  const std::pair<double, const char*> cases[] = {
      {42.0, "42"}, {-0.0, "0"}, {0.1, "0.1"}, {1e-7, "1e-7"}, {0.000001, "0.000001"},
      {1.5e21, "1.5e+21"}, {123456789012.5, "123456789012.5"}, {-2.25, "-2.25"}};
  for (const auto& [number, text] : cases)
    EXPECT_EQ(substituteVariables("{{n}}", json{{"n", number}}), text) << number;
}

TEST(GetValueByPath, SelectsMembersAndElements) {
  const json v = json::parse(R"({"choices": [{"message": {"content": "hi"}}], "data": {"output":
      {"url": "x"}}, "list": [[1, 2]], "0": "key zero", "n": null})");
  struct Case {
    const char* path;
    const json* expected;
  };
  // Expected values are json objects compared by value, so a null member can be told apart from a
  // missing one (nullptr).
  const json hi = "hi", x = "x", two = 2, zero = "key zero", null = nullptr;
  // "0" is found as an object key. "choices[01]" fails the leading-zero rule. "$" has no special
  // meaning. "n.more" cannot step into null.
  const Case cases[] = {
      {"choices[0].message.content", &hi},
      {"choices.0.message.content", &hi},
      {"data.output.url", &x},
      {"list[0][1]", &two},
      {"0", &zero},
      {"n", &null},
      {"", nullptr},
      {"$.data.output.url", nullptr},
      {"choices[1].message", nullptr},
      {"choices[01]", nullptr},
      {"n.more", nullptr},
      {"data.output.url.more", nullptr},
      {"missing.deeper", nullptr},
  };
  for (const auto& c : cases) {
    const json* got = getValueByPath(v, c.path);
    if (!c.expected)
      EXPECT_EQ(got, nullptr) << c.path;
    else
      EXPECT_TRUE(got && *got == *c.expected) << c.path;
  }
  // A list at the top: the path may start with an index.
  const json list = json::parse(R"([{"url": "first"}])");
  // The path starts with an empty part, which is skipped, and "0" then indexes the top-level list.
  ASSERT_NE(getValueByPath(list, "[0].url"), nullptr);
  EXPECT_EQ(*getValueByPath(list, "[0].url"), "first");
}

TEST(FindPlaceholders, ListsWhatIsLeft) {
  // The trailing "{{" has no closing braces, so it is not listed.
  EXPECT_EQ(findPlaceholders("/q/{{ a }}?x={{b.c}}&y={{"),
            (std::vector<std::string>{"{{ a }}", "{{b.c}}"}));
  EXPECT_TRUE(findPlaceholders("/q/plain").empty());
}

}  // namespace
}  // namespace tavrin

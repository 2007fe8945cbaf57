// The check of values against the bridge's descriptions: every keyword it understands, the
// words of its answers, and the keywords it refuses to guess about.
#include "server/schema_check.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using json = nlohmann::json;

// Parsed once on first use and kept for the whole run, because SchemaCheck holds only a reference
// to its document. Chapter refers to itself through children, so a $ref reaches records nested to
// any depth; it also allows extra members. Layout refuses any member it does not list.
const json& document() {
  static const json doc = json::parse(R"({
    "$defs": {
      "Chapter": {
        "type": "object",
        "properties": {
          "id": {"type": "string"},
          "order": {"type": "integer"},
          "children": {"type": "array", "items": {"$ref": "#/$defs/Chapter"}}
        },
        "required": ["id", "order"],
        "additionalProperties": true
      },
      "Layout": {
        "type": "object",
        "properties": {"width": {"type": "number", "minimum": 100, "maximum": 900}},
        "additionalProperties": false
      }
    }
  })");
  return doc;
}

// One value checked against one schema; `problem` holds the exact answer expected, and `name` is
// printed beside any mismatch.
struct Case {
  const char* name;
  json schema;
  json value;
  std::optional<std::string> problem;  // nothing: the value fits
};

TEST(SchemaCheck, AnswersWhatDoesNotFitAndWhere) {
  // Only chapterId is required and unknown members are refused, so each case below adds just the
  // one member it tests to {"chapterId": ...}.
  const json params = {{"type", "object"},
                       {"properties",
                        {{"chapterId", {{"type", "string"}}},
                         {"parentId", {{"type", {"string", "null"}}}},
                         {"index", {{"type", "integer"}, {"minimum", 0}}},
                         {"speed", {{"type", "number"}, {"exclusiveMinimum", 0}}},
                         {"tab", {{"type", "string"}, {"enum", {"story", "storyboard"}}}},
                         {"headers", {{"type", "object"}, {"additionalProperties", {{"type", "string"}}}}},
                         {"ids", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                         {"chapter", {{"$ref", "#/$defs/Chapter"}}},
                         {"changes", {{"$ref", "#/$defs/Chapter"}, {"partial", true}}},
                         {"layout", {{"$ref", "#/$defs/Layout"}, {"partial", true}}},
                         {"removing", {{"$ref", "#/$defs/Chapter"}, {"partial", "null removes"}}},
                         {"found", {{"anyOf", {{{"$ref", "#/$defs/Chapter"}}, {{"type", "null"}}}}}},
                         {"anything", json::object()}}},
                       {"required", {"chapterId"}},
                       {"additionalProperties", false}};
  // No `where` is passed, so members of the params are named alone ("index", not "params.index").
  // Only the params themselves are called "params", as in the second case. Integers are judged by
  // value, not by JSON kind: 2.0 fits "integer" and 0.5 does not. exclusiveMinimum 0 refuses 0
  // itself and lets 0.01 through. A plain `partial` record still refuses null for a member, while
  // "null removes" lets it pass. Records inside a partial record keep their required members, so
  // changes.children[0] still needs order.
  const std::vector<Case> cases = {
      {"the smallest call", params, {{"chapterId", "c1"}}, std::nullopt},
      {"params that are not an object", params, json::array({"c1"}), "params must be an object"},
      {"a missing member", params, json::object(), "chapterId is required"},
      {"a member of the wrong type", params, {{"chapterId", 7}}, "chapterId must be a string"},
      {"text or null: null", params, {{"chapterId", "c"}, {"parentId", nullptr}}, std::nullopt},
      {"text or null: a number", params, {{"chapterId", "c"}, {"parentId", 1}}, "parentId must be a string or null"},
      {"an unknown member", params, {{"chapterId", "c"}, {"id", "c"}}, "unknown member id"},
      {"an integer given as 2.0", params, {{"chapterId", "c"}, {"index", 2.0}}, std::nullopt},
      {"a fraction for an integer", params, {{"chapterId", "c"}, {"index", 0.5}}, "index must be an integer"},
      {"below the minimum", params, {{"chapterId", "c"}, {"index", -1}}, "index must be at least 0"},
      {"the exclusive minimum itself", params, {{"chapterId", "c"}, {"speed", 0}}, "speed must be above 0"},
      {"just above it", params, {{"chapterId", "c"}, {"speed", 0.01}}, std::nullopt},
      {"text instead of a number", params, {{"chapterId", "c"}, {"speed", "2"}}, "speed must be a number"},
      {"a listed value", params, {{"chapterId", "c"}, {"tab", "story"}}, std::nullopt},
      {"a value not listed", params, {{"chapterId", "c"}, {"tab", "preview"}}, "tab must be one of story, storyboard"},
      {"members of a map", params, {{"chapterId", "c"}, {"headers", {{"Accept", "*/*"}, {"X-N", 1}}}},
       "headers.X-N must be a string"},
      {"an item of a list", params, {{"chapterId", "c"}, {"ids", {"a", nullptr}}}, "ids[1] must be a string"},
      {"a list instead of an object", params, {{"chapterId", "c"}, {"headers", json::array()}},
       "headers must be an object"},
      {"a record", params, {{"chapterId", "c"}, {"chapter", {{"id", "c"}, {"order", 0}}}}, std::nullopt},
      {"a record keeps unknown members", params,
       {{"chapterId", "c"}, {"chapter", {{"id", "c"}, {"order", 0}, {"mood", "雨"}}}}, std::nullopt},
      {"a record without a required member", params, {{"chapterId", "c"}, {"chapter", {{"id", "c"}}}},
       "chapter.order is required"},
      {"a record inside a record", params,
       {{"chapterId", "c"}, {"chapter", {{"id", "c"}, {"order", 0}, {"children", {{{"id", "d"}, {"order", "1"}}}}}}},
       "chapter.children[0].order must be an integer"},
      {"a partial record needs no member", params, {{"chapterId", "c"}, {"changes", json::object()}}, std::nullopt},
      {"a partial record still checks types", params, {{"chapterId", "c"}, {"changes", {{"order", true}}}},
       "changes.order must be an integer"},
      {"null is no member of a plain partial record", params, {{"chapterId", "c"}, {"changes", {{"order", nullptr}}}},
       "changes.order must be an integer"},
      {"null removes a member where the description says so", params,
       {{"chapterId", "c"}, {"removing", {{"order", nullptr}}}}, std::nullopt},
      {"a partial record's records are whole", params,
       {{"chapterId", "c"}, {"changes", {{"children", {{{"id", "d"}}}}}}}, "changes.children[0].order is required"},
      {"a closed record refuses unknown members", params, {{"chapterId", "c"}, {"layout", {{"height", 3}}}},
       "unknown member layout.height"},
      {"above the maximum", params, {{"chapterId", "c"}, {"layout", {{"width", 901}}}}, "layout.width must be at most 900"},
      {"a record or null: null", params, {{"chapterId", "c"}, {"found", nullptr}}, std::nullopt},
      {"a record or null: a bad record", params, {{"chapterId", "c"}, {"found", {{"id", 1}, {"order", 0}}}},
       "found.id must be a string"},
      {"a record or null: neither", params, {{"chapterId", "c"}, {"found", "c"}}, "found must be an object or null"},
      {"anything goes", params, {{"chapterId", "c"}, {"anything", {{"x", {1, "2"}}}}}, std::nullopt},
  };
  // One check serves every case; the case's name is streamed so a failing line shows which case it
  // was.
  const SchemaCheck check(document());
  for (const auto& c : cases) EXPECT_EQ(check.problem(c.value, c.schema), c.problem) << c.name;
}

// With `where` given, the value itself carries that name and its items hang off it as result[0]. A
// boolean is described as "true or false".
TEST(SchemaCheck, NamesTheValueItselfWhenGivenAName) {
  const SchemaCheck check(document());
  EXPECT_EQ(check.problem(json::array({1}), {{"type", "array"}, {"items", {{"type", "boolean"}}}}, "result"),
            "result[0] must be true or false");
  // A list of types reads "an integer, a string or null": commas, then "or" before the last name.
  // 5 is an integer, so it passes the type and then fails minimum 6.
  EXPECT_EQ(check.problem(5, {{"type", {"integer", "string", "null"}}, {"minimum", 6}}, "autoSaveInterval"),
            "autoSaveInterval must be at least 6");
  EXPECT_EQ(check.problem(true, {{"type", {"integer", "string", "null"}}}, "autoSaveInterval"),
            "autoSaveInterval must be an integer, a string or null");
}

// Each turn wraps the record so far in a new record's children. After kMaxDepth turns the
// innermost record is nested more than kMaxDepth levels down. Only the phrase is checked, since
// the path in front of it grows with the depth.
TEST(SchemaCheck, RefusesValuesNestedBeyondItsDepth) {
  json deep = {{"id", "c"}, {"order", 0}, {"children", json::array()}};
  for (int i = 0; i < SchemaCheck::kMaxDepth; ++i)
    deep = {{"id", "c"}, {"order", 0}, {"children", json::array({deep})}};
  const SchemaCheck check(document());
  const auto problem = check.problem(deep, {{"$ref", "#/$defs/Chapter"}}, "chapter");
  ASSERT_TRUE(problem);
  EXPECT_NE(problem->find("is nested too deeply"), std::string::npos) << *problem;

  // A schema that refers to itself without nesting the value is bounded too.
  const json loop = json::parse(R"({"$defs": {"A": {"$ref": "#/$defs/B"}, "B": {"$ref": "#/$defs/A"}}})");
  EXPECT_EQ(SchemaCheck(loop).problem(1, {{"$ref", "#/$defs/A"}}, "x"), "x is nested too deeply");
}

TEST(SchemaCheck, ListsWhatADescriptionUsesBeyondTheSubset) {
  const SchemaCheck check(document());
  // nlohmann's default object keeps its keys sorted, so the problems come out in the order a to i.
  // h adds nothing because description is not checked. i is reported without an index inside its
  // anyOf.
  const json schema = {{"type", "object"},
                       {"properties",
                        {{"a", {{"type", "string"}, {"format", "uri"}}},
                         {"b", {{"oneOf", json::array()}}},
                         {"c", {{"$ref", "#/$defs/Missing"}}},
                         {"d", {{"$ref", "#/$defs/Chapter"}, {"type", "object"}}},
                         {"e", {{"partial", true}}},
                         {"f", {{"type", "text"}}},
                         {"g", {{"type", "array"}, {"items", {{"minLength", 1}}}}},
                         {"h", {{"$ref", "#/$defs/Chapter"}, {"partial", true}, {"description", "fine"}}},
                         {"i", {{"anyOf", {{{"type", "null"}}, {{"pattern", "x"}}}}}}}}};
  // Each entry is "<path>: <keyword>". A $ref with no matching record, or a type with an unknown
  // name, adds the quoted value. Keywords misplaced beside or without $ref get their own words. An
  // items schema is named "g[]".
  const std::vector<std::string> expected = {
      "a: format",          "b: oneOf",         "c: $ref \"#/$defs/Missing\"", "d: type beside $ref",
      "e: partial without $ref", "f: type \"text\"", "g[]: minLength",          "i: pattern"};
  EXPECT_EQ(check.unknownKeywords(schema), expected);
  // The Chapter record in document() must list nothing, so every keyword it uses is within the
  // subset.
  EXPECT_TRUE(check.unknownKeywords(document()["$defs"]["Chapter"]).empty());
}

}  // namespace
}  // namespace tavrin

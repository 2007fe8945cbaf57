#pragma once
// Checks a JSON value against a schema of the bridge's description (server/api/*.json). It
// understands exactly the part of JSON Schema those files use, and no more:
//   type (one name or a list, "null" included), properties, required, additionalProperties
//   (true, false or a schema), items, enum, minimum, maximum, exclusiveMinimum, anyOf (a record
//   or null), $ref ("#/$defs/<Name>" of the same document), and our own `partial` beside a $ref: the
//   referenced record with none of its members required (a record's `changes`, a record
//   without its id); `"partial": "null removes"` also lets a member be null, which the action
//   reads as "take this member away".
// `description` and `title` are notes for readers and are not checked. Anything else is a
// mistake in a description: `unknownKeywords` finds it, and a test keeps the files clean.
// The check is bounded: values nested deeper than kMaxDepth are refused, not walked.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class SchemaCheck {
 public:
  static constexpr int kMaxDepth = 64;

  // `document` holds the records under "$defs"; it must outlive the check.
  explicit SchemaCheck(const nlohmann::json& document) : document_(document) {}

  // The first way `value` does not fit `schema`, naming where ("changes.title must be a
  // string", "shots[2].id is required"), or nothing when it fits. `where` names the value
  // itself; empty for a call's params, whose members are then named alone.
  std::optional<std::string> problem(const nlohmann::json& value, const nlohmann::json& schema,
                                     const std::string& where = "") const;

  // Keywords of `schema` (and the schemas inside it) that this check does not understand, as
  // "<path>: <keyword>"; $refs that name no record are listed too.
  std::vector<std::string> unknownKeywords(const nlohmann::json& schema,
                                           const std::string& where = "") const;

 private:
  struct Walk;
  const nlohmann::json& document_;
};

}  // namespace tavrin

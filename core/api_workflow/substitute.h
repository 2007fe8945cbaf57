#pragma once
// Placeholders in API workflow templates: "{{name}}" replaced from a run's context, and paths
// ("choices[0].message.content") into JSON answers. A placeholder inside a JSON string gets its
// value escaped as string content, so text with quotes or line breaks keeps a body valid.
// Depends on nlohmann/json only, so the fuzzing build compiles it on its own.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "core/base/json_string.h"

namespace tavrin {

using json = nlohmann::json;

// The value a path selects, or null when any step reaches an absent value. "[n]" selects a
// list element like ".n"; an empty path selects nothing. There is no root symbol.
const json* getValueByPath(const json& value, std::string_view path);

// Replaces every placeholder found in `context` (a whole key, else a path, else for
// "response.x" the path "response.data.x"); unknown placeholders stay as they are.
std::string substituteVariables(std::string_view tmpl, const json& context);

// The placeholders ("{{name}}", braces included) a text still holds, in order.
std::vector<std::string> findPlaceholders(std::string_view text);

// JSON text of a value as the UI's JSON writer gives it (numbers in their shortest form,
// invalid UTF-8 replaced rather than thrown on).
std::string jsonText(const json& value);
// Plain text of a value: text as it is, numbers and booleans in their usual form, null as
// "null", objects and lists as JSON text.
std::string plainText(const json& value);
// A number as the UI's script language writes it: 42, 0.5, 1e-7, 1.5e+21, NaN, Infinity.
std::string numberText(double x);
}  // namespace tavrin

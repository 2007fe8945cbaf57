/*
 * Checks a JSON value against the subset of JSON Schema that the API description uses and returns
 * the first problem as a readable message with a path. The subset covers type, enum, the numeric
 * bounds, properties, required, additionalProperties, items, anyOf, $ref into the document's
 * $defs, and a `partial` keyword that sits beside $ref. An empty path is written "params", and
 * members are joined with dots. listUnknown walks a schema instead of a value, reporting keywords
 * and shapes the checker would not handle. Each public call builds a Walk holding the document,
 * which is needed only to resolve $ref.
 */
#include "server/schema_check.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tavrin {

using json = nlohmann::json;

namespace {

// Only local references into $defs resolve; any other $ref text is treated as unknown.
constexpr std::string_view kRefPrefix = "#/$defs/";

bool isInteger(const json& v) {
  if (v.is_number_integer()) return true;
  // JavaScript has one number type: 3.0 arrives as a float and is still an integer.
  if (!v.is_number_float()) return false;
  const double d = v.get<double>();
  // isfinite rules out inf and NaN. 3.0 passes, 3.5 does not, and unlike requireInt there is no
  // range bound.
  return std::isfinite(d) && d == std::trunc(d);
}

bool hasType(const json& v, std::string_view type) {
  if (type == "string") return v.is_string();
  if (type == "number") return v.is_number();
  if (type == "integer") return isInteger(v);
  if (type == "boolean") return v.is_boolean();
  if (type == "object") return v.is_object();
  if (type == "array") return v.is_array();
  if (type == "null") return v.is_null();
  // An unknown type name matches no value.
  return false;
}

const char* typeWords(std::string_view type) {
  if (type == "string") return "a string";
  if (type == "number") return "a number";
  if (type == "integer") return "an integer";
  if (type == "boolean") return "true or false";
  if (type == "object") return "an object";
  if (type == "array") return "a list";
  if (type == "null") return "null";
  // nullptr marks an unknown type name; listUnknown uses this to report it.
  return nullptr;
}

// "a string", "a string or null", "a number, a string or null".
std::string expectedTypes(const json& types) {
  std::string out;
  for (size_t i = 0; i < types.size(); ++i) {
    // For ["number","string","null"], index 1 adds ", " and index 2 adds " or ", giving "a number,
    // a string or null". Unknown names are written as they are.
    if (i > 0) out += i + 1 == types.size() ? " or " : ", ";
    const char* words = typeWords(types[i].get<std::string>());
    out += words ? words : types[i].get<std::string>();
  }
  return out;
}

std::string member(const std::string& where, const std::string& key) {
  // member("", "x") is "x", so top-level members are not prefixed with "params".
  return where.empty() ? key : where + "." + key;
}

std::string item(const std::string& where, size_t index) {
  // item("", 2) is "params[2]", and item("a.b", 0) is "a.b[0]".
  return (where.empty() ? std::string("params") : where) + "[" + std::to_string(index) + "]";
}

std::string named(const std::string& where) { return where.empty() ? "params" : where; }

// Numbers in messages as JSON writes them: 1, 0.5.
std::string numberText(const json& n) { return n.dump(); }

std::string enumText(const json& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    // Strings are listed without quotes; other values are listed as JSON.
    out += values[i].is_string() ? values[i].get<std::string>() : values[i].dump();
  }
  return out;
}

// check and listUnknown act on these keywords; description and title are accepted but ignored.
bool isKnownKeyword(std::string_view k) {
  for (std::string_view known : {"type", "properties", "required", "additionalProperties", "items", "enum",
                                 "minimum", "maximum", "exclusiveMinimum", "$ref", "partial", "anyOf",
                                 "description", "title"})
    if (k == known) return true;
  return false;
}

}  // namespace

struct SchemaCheck::Walk {
  const json& document;

  const json* resolve(const json& ref) const {
    if (!ref.is_string()) return nullptr;
    const std::string& text = ref.get_ref<const std::string&>();
    // rfind at position 0 is a prefix test: "#/$defs/X" looks up "X" in $defs.
    if (text.rfind(kRefPrefix, 0) != 0) return nullptr;
    auto defs = document.find("$defs");
    if (defs == document.end() || !defs->is_object()) return nullptr;
    auto target = defs->find(text.substr(kRefPrefix.size()));
    return target == defs->end() ? nullptr : &*target;
  }

  // `partial`: true (no member required) or "null removes" (also: a member may be null, which
  // removes it — a set of changes that can take a member away).
  static constexpr int kWhole = 0, kPartial = 1, kNullRemoves = 2;
  static int partialLevel(const json& s) {
    auto p = s.find("partial");
    if (p == s.end()) return kWhole;
    if (p->is_string() && *p == "null removes") return kNullRemoves;
    // true gives kPartial, and "null removes" gives kNullRemoves. Anything else, false included,
    // is kWhole.
    return p->is_boolean() && p->get<bool>() ? kPartial : kWhole;
  }

  std::optional<std::string> check(const json& v, const json& s, const std::string& where, int depth,
                                   int partial) const {
    // depth grows by one at each $ref, anyOf form, member and item, which stops the walk on a
    // $defs entry that refers to itself.
    if (depth > kMaxDepth) return named(where) + " is nested too deeply";
    if (!s.is_object()) return std::nullopt;  // `true` or `{}`: anything fits
    if (auto ref = s.find("$ref"); ref != s.end()) {
      const json* target = resolve(*ref);
      if (!target) return named(where) + " is described by an unknown record";
      // Keywords beside $ref are ignored here; listUnknown reports them. The partial level comes
      // from the referring schema, not from the target.
      return check(v, *target, where, depth + 1, partialLevel(s));
    }
    // Returns at once, so type, enum or bounds written beside anyOf are not checked.
    if (auto forms = s.find("anyOf"); forms != s.end()) return checkAnyOf(v, *forms, where, depth);
    if (auto type = s.find("type"); type != s.end()) {
      // type may be a single name or a list of names; a single name is wrapped so both are handled
      // alike.
      const json types = type->is_array() ? *type : json::array({*type});
      bool fits = false;
      for (const auto& t : types) fits = fits || (t.is_string() && hasType(v, t.get<std::string>()));
      if (!fits) return named(where) + " must be " + expectedTypes(types);
    }
    if (auto values = s.find("enum"); values != s.end()) {
      bool listed = false;
      for (const auto& e : *values) listed = listed || e == v;
      if (!listed) return named(where) + " must be one of " + enumText(*values);
    }
    if (v.is_number()) {
      const double d = v.get<double>();
      if (auto min = s.find("minimum"); min != s.end() && d < min->get<double>())
        return named(where) + " must be at least " + numberText(*min);
      if (auto max = s.find("maximum"); max != s.end() && d > max->get<double>())
        return named(where) + " must be at most " + numberText(*max);
      if (auto above = s.find("exclusiveMinimum"); above != s.end() && d <= above->get<double>())
        return named(where) + " must be above " + numberText(*above);
    }
    // Only here does partial reach an object. Array items and nested members are always checked
    // whole.
    if (v.is_object()) return checkObject(v, s, where, depth, partial);
    if (v.is_array()) {
      if (auto items = s.find("items"); items != s.end()) {
        for (size_t i = 0; i < v.size(); ++i)
          if (auto p = check(v[i], *items, item(where, i), depth + 1, false)) return p;
      }
    }
    return std::nullopt;
  }

  // The schema's own type names, looking through a $ref; empty when it takes any type.
  json typesOf(const json& s) const {
    if (!s.is_object()) return json::array();
    if (auto ref = s.find("$ref"); ref != s.end()) {
      const json* target = resolve(*ref);
      return target ? typesOf(*target) : json::array();
    }
    auto type = s.find("type");
    if (type == s.end()) return json::array();
    return type->is_array() ? *type : json::array({*type});
  }

  // A value fits when one form fits. When it fails, the form made for values of its type tells
  // why ("workflow.name must be a string"); otherwise the forms' types are named.
  std::optional<std::string> checkAnyOf(const json& v, const json& forms, const std::string& where, int depth) const {
    // For anyOf [{"type":"string"},{"type":"null"}] and the value 5, both forms fail and neither
    // type fits a number, so the result is "x must be a string or null".
    std::optional<std::string> ofItsType;
    json expected = json::array();
    for (const auto& form : forms) {
      auto problem = check(v, form, where, depth + 1, false);
      if (!problem) return std::nullopt;
      const json types = typesOf(form);
      // A form without a type counts as made for any value.
      bool forThisValue = types.empty();
      for (const auto& t : types) {
        forThisValue = forThisValue || hasType(v, t.get<std::string>());
        if (std::find(expected.begin(), expected.end(), t) == expected.end()) expected.push_back(t);
      }
      // The first form whose type fits the value supplies the message, so a failure inside a
      // matching object form is reported directly.
      if (forThisValue && !ofItsType) ofItsType = problem;
    }
    if (ofItsType) return ofItsType;
    return named(where) + " must be " + expectedTypes(expected);
  }

  std::optional<std::string> checkObject(const json& v, const json& s, const std::string& where, int depth,
                                         int partial) const {
    static const json none = json::object();
    auto propsIt = s.find("properties");
    const json& props = propsIt != s.end() ? *propsIt : none;
    // Both partial levels skip required. The names must be strings for get to succeed, which
    // listUnknown checks.
    if (auto required = s.find("required"); required != s.end() && !partial) {
      for (const auto& name : *required)
        if (!v.contains(name.get<std::string>())) return member(where, name.get<std::string>()) + " is required";
    }
    for (const auto& [key, value] : v.items()) {
      if (auto p = props.find(key); p != props.end()) {
        // Under "null removes", a null for a described member means removal and is not
        // type-checked.
        if (partial == kNullRemoves && value.is_null()) continue;
        if (auto problem = check(value, *p, member(where, key), depth + 1, false)) return problem;
        continue;
      }
      auto extra = s.find("additionalProperties");
      // An absent or true additionalProperties lets unknown members through, false rejects them,
      // and a schema checks them.
      if (extra == s.end() || *extra == true) continue;
      if (*extra == false) return "unknown member " + member(where, key);
      if (auto problem = check(value, *extra, member(where, key), depth + 1, false)) return problem;
    }
    return std::nullopt;
  }

  void listUnknown(const json& s, const std::string& where, std::vector<std::string>& out) const {
    // A boolean schema is allowed; check lets every value through a non-object schema.
    if (s.is_boolean()) return;
    if (!s.is_object()) {
      out.push_back(named(where) + ": not a schema");
      return;
    }
    for (const auto& [key, value] : s.items()) {
      if (!isKnownKeyword(key)) out.push_back(named(where) + ": " + key);
    }
    if (auto ref = s.find("$ref"); ref != s.end()) {
      if (!resolve(*ref)) out.push_back(named(where) + ": $ref " + ref->dump());
      // Anything beside $ref other than partial and description is reported, since check ignores
      // it.
      for (const auto& [key, value] : s.items())
        if (key != "$ref" && key != "partial" && key != "description")
          out.push_back(named(where) + ": " + key + " beside $ref");
    } else if (s.contains("partial")) {
      out.push_back(named(where) + ": partial without $ref");
    }
    if (auto type = s.find("type"); type != s.end()) {
      const json types = type->is_array() ? *type : json::array({*type});
      for (const auto& t : types)
        if (!t.is_string() || !typeWords(t.get<std::string>())) out.push_back(named(where) + ": type " + t.dump());
    }
    // check reads these bounds with get<double>, so they must be numbers.
    for (const char* number : {"minimum", "maximum", "exclusiveMinimum"})
      if (auto n = s.find(number); n != s.end() && !n->is_number()) out.push_back(named(where) + ": " + number);
    if (auto required = s.find("required"); required != s.end()) {
      bool texts = required->is_array();
      if (texts)
        for (const auto& r : *required) texts = texts && r.is_string();
      if (!texts) out.push_back(named(where) + ": required");
    }
    if (auto values = s.find("enum"); values != s.end() && !values->is_array())
      out.push_back(named(where) + ": enum");
    if (auto props = s.find("properties"); props != s.end()) {
      if (!props->is_object()) out.push_back(named(where) + ": properties");
      else
        for (const auto& [key, value] : props->items()) listUnknown(value, member(where, key), out);
    }
    if (auto extra = s.find("additionalProperties"); extra != s.end())
      listUnknown(*extra, member(where, "*"), out);
    if (auto items = s.find("items"); items != s.end()) listUnknown(*items, where + "[]", out);
    if (auto forms = s.find("anyOf"); forms != s.end()) {
      // An empty anyOf is reported because no value could fit it.
      if (!forms->is_array() || forms->empty()) out.push_back(named(where) + ": anyOf");
      else
        for (const auto& form : *forms) listUnknown(form, where, out);
    }
  }
};

std::optional<std::string> SchemaCheck::problem(const json& value, const json& schema, const std::string& where) const {
  // Every check starts whole, at depth 0; partial applies only through a $ref.
  return Walk{document_}.check(value, schema, where, 0, false);
}

std::vector<std::string> SchemaCheck::unknownKeywords(const json& schema, const std::string& where) const {
  std::vector<std::string> out;
  Walk{document_}.listUnknown(schema, where, out);
  return out;
}

}  // namespace tavrin

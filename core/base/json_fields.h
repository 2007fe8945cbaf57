#pragma once
// Reading records from JSON: members that are present replace defaults, a member of the wrong
// type throws (so damage is noticed, not silently replaced), and members the program does not
// know are kept aside so they are written back unchanged.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Sets `out` from j[key] when the member is present and not null.
template <class T>
void readField(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
}

// The member's text; `fallback` when `j` is not an object or the member is missing or not text.
inline std::string textMember(const nlohmann::json& j, const char* key, std::string_view fallback = {}) {
  if (!j.is_object()) return std::string(fallback);
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
}

// Text as a JSON value; null for none (an unset id, a cleared selection).
inline nlohmann::json textOrNull(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Sets `out` from j[key]; a missing or null member leaves it empty.
template <class T>
void readOptionalField(const nlohmann::json& j, const char* key, std::optional<T>& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) out.reset();
  else out = it->template get<T>();
}

// The members of `j` whose names are not in `known`.
inline nlohmann::json unknownMembers(const nlohmann::json& j,
                                     std::initializer_list<std::string_view> known) {
  nlohmann::json extra = nlohmann::json::object();
  for (auto& [k, v] : j.items()) {
    bool isKnown = false;
    for (auto f : known) isKnown = isKnown || k == f;
    if (!isKnown) extra[k] = v;
  }
  return extra;
}

}  // namespace tavrin

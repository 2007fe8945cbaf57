#pragma once
// Reading records from JSON: members that are present replace defaults, a member of the wrong
// type throws (so damage is noticed, not silently replaced), and members the program does not
// know are kept aside so they are written back unchanged.
#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string_view>

namespace tavrin {

// Sets `out` from j[key] when the member is present and not null.
template <class T>
void readField(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) it->get_to(out);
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

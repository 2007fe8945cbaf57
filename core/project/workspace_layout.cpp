/*
 * Maps WorkspaceLayout's members to JSON names through two static tables of pointers to members,
 * one for the integer sizes with their ranges and one for the collapse flags. Serialising, limit
 * reporting, merging and reading all walk these same tables. mergeLayout applies a request
 * strictly and throws on the first bad key. readStoredLayout reads stored settings leniently,
 * logging and keeping the default for each bad member.
 */
#include "core/project/workspace_layout.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/base/log.h"

namespace tavrin {

namespace {

struct LayoutFlag {
  const char* name;
  bool WorkspaceLayout::*member;
};

const std::vector<LayoutFlag>& layoutFlags() {
  static const std::vector<LayoutFlag> flags = {
      {"leftRailCollapsed", &WorkspaceLayout::leftRailCollapsed},
      {"detailCollapsed", &WorkspaceLayout::detailCollapsed},
      {"timelineCollapsed", &WorkspaceLayout::timelineCollapsed},
  };
  return flags;
}

const LayoutSize* findSize(const std::string& name) {
  for (const auto& s : layoutSizes())
    if (name == s.name) return &s;
  return nullptr;
}

const LayoutFlag* findFlag(const std::string& name) {
  for (const auto& f : layoutFlags())
    if (name == f.name) return &f;
  return nullptr;
}

// Rejects NaN and infinities, so clampSize only gets a value that clamping can bound before the
// cast to int.
bool isFiniteNumber(const json& v) { return v.is_number() && std::isfinite(v.get<double>()); }

int clampSize(const LayoutSize& s, double value) {
  // Rounds first, then bounds: for detailWidth (240..640), 239.6 rounds to 240 and stays, and
  // 700.2 becomes 640.
  return static_cast<int>(std::clamp<double>(std::round(value), s.min, s.max));
}

}  // namespace

const std::vector<LayoutSize>& layoutSizes() {
  // The lower bounds keep a panel usable (its texts and buttons fit); the upper ones keep a
  // panel from swallowing the screen it sits beside.
  static const std::vector<LayoutSize> sizes = {
      {"leftRailWidth", &WorkspaceLayout::leftRailWidth, 240, 560},
      {"detailWidth", &WorkspaceLayout::detailWidth, 240, 640},
      {"timelineHeight", &WorkspaceLayout::timelineHeight, 120, 600},
  };
  return sizes;
}

void to_json(json& j, const WorkspaceLayout& layout) {
  j = json::object();
  // `layout.*s.member` reads whichever member the table entry points at, so an entry added to a
  // table is written here with no other change.
  for (const auto& s : layoutSizes()) j[s.name] = layout.*s.member;
  for (const auto& f : layoutFlags()) j[f.name] = layout.*f.member;
}

json layoutLimits() {
  json limits = json::object();
  for (const auto& s : layoutSizes()) limits[s.name] = {{"min", s.min}, {"max", s.max}};
  return limits;
}

WorkspaceLayout mergeLayout(const WorkspaceLayout& layout, const json& changes) {
  if (!changes.is_object()) throw std::invalid_argument("changes must be an object");
  // Works on a copy, so a throw midway leaves the caller's layout as it was, and keys applied
  // before the bad one are dropped with it.
  WorkspaceLayout out = layout;
  for (const auto& [key, value] : changes.items()) {
    if (const LayoutSize* s = findSize(key)) {
      if (!isFiniteNumber(value))
        throw std::invalid_argument(fmt::format("{} must be a number", key));
      out.*s->member = clampSize(*s, value.get<double>());
    } else if (const LayoutFlag* f = findFlag(key)) {
      if (!value.is_boolean())
        throw std::invalid_argument(fmt::format("{} must be true or false", key));
      out.*f->member = value.get<bool>();
    } else {
      throw std::invalid_argument(fmt::format("{} is not part of the layout", key));
    }
  }
  return out;
}

WorkspaceLayout readStoredLayout(const json& stored) {
  WorkspaceLayout out;
  if (!stored.is_object()) {
    // A null stored value gives the defaults silently; any other non-object is logged first.
    if (!stored.is_null())
      log::warn("[Settings] the stored panel layout cannot be read; defaults used");
    return out;
  }
  for (const auto& s : layoutSizes()) {
    auto it = stored.find(s.name);
    // An absent member keeps its default without a warning; only a present member of the wrong
    // type is logged.
    if (it == stored.end()) continue;
    if (isFiniteNumber(*it))
      out.*s.member = clampSize(s, it->get<double>());
    else
      log::warn(fmt::format("[Settings] stored {} is not a number; the default is used", s.name));
  }
  for (const auto& f : layoutFlags()) {
    auto it = stored.find(f.name);
    if (it == stored.end()) continue;
    if (it->is_boolean())
      out.*f.member = it->get<bool>();
    else
      log::warn(
          fmt::format("[Settings] stored {} is not true or false; the default is used", f.name));
  }
  return out;
}

}  // namespace tavrin

#pragma once
// How the workspace's panels are laid out: the left rail's and the detail column's widths, the
// timeline panel's height (CSS pixels) and whether each is collapsed. Kept in the settings store
// so the layout a user arranged is there again after a restart.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

struct WorkspaceLayout {
  int leftRailWidth = 320;
  bool leftRailCollapsed = false;
  int detailWidth = 320;
  bool detailCollapsed = false;
  // Smaller than a filled timeline would want, so an empty one leaves room for the storyboard.
  int timelineHeight = 180;
  bool timelineCollapsed = false;

  bool operator==(const WorkspaceLayout&) const = default;
};

// A size member and the range a stored or requested value is clamped to.
struct LayoutSize {
  const char* name;
  int WorkspaceLayout::*member;
  int min;
  int max;
};
const std::vector<LayoutSize>& layoutSizes();

void to_json(json& j, const WorkspaceLayout& layout);

// {member: {min, max}} for every size, for the interface to bound a drag as it goes.
json layoutLimits();

// Lays `changes` over `layout`: sizes are rounded and clamped to their ranges. Throws
// std::invalid_argument (changing nothing) on an unknown member or one of the wrong type.
WorkspaceLayout mergeLayout(const WorkspaceLayout& layout, const json& changes);

// Reads a stored layout leniently: a missing or damaged member keeps its default and sizes are
// clamped, so a bad layout never costs the rest of the settings.
WorkspaceLayout readStoredLayout(const json& stored);

}  // namespace tavrin

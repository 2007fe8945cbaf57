/*
 * Holds the home page's project view, grid or list, restores it from a saved snapshot, and
 * publishes each real change as a single replace patch at /projectView.
 */
#include "core/project/home_store.h"

#include "core/base/error.h"

namespace tavrin {

namespace {

bool knownView(const std::string& view) { return view == "grid" || view == "list"; }

}  // namespace

HomeStore::HomeStore() : Store(kPersistName) {}

json HomeStore::snapshot() const { return {{"projectView", projectView_}}; }

void HomeStore::applyRestored(const json& state) {
  const json& view = state.at("projectView");
  projectView_ = view.is_string() && knownView(view.get<std::string>()) ? view.get<std::string>() : "grid";
}

void HomeStore::setProjectView(const std::string& view) {
  if (!knownView(view)) throw Error("projectView must be grid or list");
  // Setting the current view again publishes nothing, so the revision stays the same.
  if (view == projectView_) return;
  projectView_ = view;
  publish(json::array({patchOp("replace", "/projectView", view)}));
}

}  // namespace tavrin

#pragma once
// The home page's remembered choices ("home-storage"): how the projects are listed. The page
// carries this store from the first moment (a boot store), so it is drawn in the chosen view
// at once; the settings, which hold keys, never ride in the page.
#include <string>

#include "core/persistence/store.h"

namespace tavrin {

class HomeStore : public Store {
 public:
  static constexpr const char* kPersistName = "home-storage";
  static constexpr const char* kStoreFile = "home";

  HomeStore();

  json snapshot() const override;
  // A view this program does not know (a newer one's) reads as the grid.
  void applyRestored(const json& state) override;

  const std::string& projectView() const { return projectView_; }
  // "grid" or "list"; anything else is refused and changes nothing.
  void setProjectView(const std::string& view);

 private:
  std::string projectView_ = "grid";
};

}  // namespace tavrin

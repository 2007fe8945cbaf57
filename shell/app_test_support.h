#pragma once
// The whole program in a test: an Application serving from a temporary folder (nobody answers
// for the vendor service, so the branding stays the default), and its bridge called as the
// interface calls it.
#include <cstdlib>

#include "core/testsupport/temp_dir.h"
#include "server/rpc_test_support.h"
#include "shell/application.h"

namespace tavrin::test {

class ServingApp {
 public:
  ServingApp() : app_(commandLine(dir_)) {}

  Application& app() { return app_; }
  const TempDir& dir() const { return dir_; }

  // The answer object ({"result": ...} or {"error": ...}); results are checked against the
  // method's description.
  nlohmann::json call(const std::string& method, const nlohmann::json& params = nlohmann::json::object()) {
    return callAndWait(app_.rpc(), method, params);
  }
  nlohmann::json state(const std::string& store) {
    return app_.onLoop([&] { return app_.stores().find(store)->snapshot(); });
  }

 private:
  static CommandLine commandLine(const TempDir& dir) {
    // The crash screen's "save to desktop" writes here, never into the user's own desktop.
    ::setenv("TAVRIN_DESKTOP_DIR", (dir / "desktop").c_str(), 1);
    CommandLine cl;
    cl.mode = CommandLine::Mode::serve;
    cl.dataDir = dir / "data";
    cl.documentsDir = dir / "documents";
    cl.uiDir = dir / "ui";
    cl.vendorUrl = "http://127.0.0.1:9/api";
    return cl;
  }

  TempDir dir_;
  Application app_;
};

}  // namespace tavrin::test

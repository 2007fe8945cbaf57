// vendor-sim: the vendor service for tests and the demo.
//   vendor-sim [--port N] [--fail-crash-report] [--fail drop|401|nonjson|code500]
//              [--slow-ms N] [--app-name X] [--app-logo URL] [--window-icon-url URL]
//              [--official-website-url URL] [--upload-fail drop|401|413|500|code500|nourl]
//              [--upload-slow-ms N] [--max-upload-bytes N]
// While it runs, POST /__sim/set with a JSON object of options changes its behaviour and
// GET /__sim/uploads lists the pictures its image host stored.
#include <iostream>
#include <stdexcept>

#include "tools/sim/sim_main.h"
#include "tools/sim/vendor_service.h"

namespace {

// Printed after each argument error, before the program exits with 2.
constexpr const char* kUsage =
    "usage: vendor-sim [--port N] [--fail-crash-report] [--fail drop|401|nonjson|code500]\n"
    "                  [--slow-ms N] [--app-name X] [--app-logo URL] [--window-icon-url URL]\n"
    "                  [--official-website-url URL] [--upload-fail drop|401|413|500|code500|nourl]\n"
    "                  [--upload-slow-ms N] [--max-upload-bytes N]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::sim;
  // Called before anything else, ahead of parsing the arguments and starting the server.
  blockTerminationSignals();
  VendorSimOptions options;
  uint16_t port = 0;
  try {
    // The first list names options that take a value, the second names bare flags.
    const SimArgs args(argc, argv,
                       {"port", "fail", "slow-ms", "app-name", "app-logo", "window-icon-url",
                        "official-website-url", "upload-fail", "upload-slow-ms", "max-upload-bytes"},
                       {"fail-crash-report"});
    port = args.port();
    options.failCrashReport = args.flag("fail-crash-report");
    if (const auto fail = args.value("fail"); !fail.empty()) {
      const auto parsed = parseVendorFailure(fail);
      if (!parsed) throw std::invalid_argument("bad --fail mode: " + fail);
      options.fail = *parsed;
    }
    if (const auto slow = args.value("slow-ms"); !slow.empty()) {
      size_t used = 0;
      long ms = -1;
      try {
        // std::stol throws on text with no number or out of range; used stays 0 then, so the check
        // below refuses it.
        ms = std::stol(slow, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // The whole text must be a number and not negative: "250" passes, "250ms" and "-1" do not.
      if (used != slow.size() || ms < 0) throw std::invalid_argument("bad --slow-ms: " + slow);
      options.slow = std::chrono::milliseconds(ms);
    }
    if (const auto fail = args.value("upload-fail"); !fail.empty()) {
      const auto parsed = parseUploadFailure(fail);
      if (!parsed) throw std::invalid_argument("bad --upload-fail mode: " + fail);
      options.uploadFail = *parsed;
    }
    options.uploadSlow = std::chrono::milliseconds(args.count("upload-slow-ms", 0));
    options.maxUploadBytes = static_cast<size_t>(args.count("max-upload-bytes", static_cast<long>(options.maxUploadBytes)));
    // Without --app-name the default name is kept; the other branding texts default to empty,
    // which leaves them out of the config answer.
    options.appName = args.value("app-name", options.appName);
    options.appLogo = args.value("app-logo");
    options.windowIconUrl = args.value("window-icon-url");
    options.officialWebsiteUrl = args.value("official-website-url");
  } catch (const std::invalid_argument& e) {
    std::cerr << "vendor-sim: " << e.what() << "\n" << kUsage;
    // Bad arguments exit with 2, a server that fails to start with 1.
    return 2;
  }

  // Built only after every argument has passed, so no server starts on a bad command line.
  VendorSim sim(options, port);
  try {
    sim.start();
  } catch (const std::exception& e) {
    std::cerr << "vendor-sim: " << e.what() << "\n";
    return 1;
  }
  // Reports the port actually bound, which matters when --port is left at 0.
  std::cout << "vendor-sim listening on 127.0.0.1:" << sim.port() << std::endl;
  waitForTermination();
  // Stops the server before sim goes out of scope.
  sim.stop();
  return 0;
}

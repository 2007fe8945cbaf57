// vendor-sim: the vendor service for tests and the demo.
//   vendor-sim --port N [--fail-crash-report]
#include <iostream>
#include <stdexcept>

#include "tools/sim/sim_main.h"
#include "tools/sim/vendor_service.h"

int main(int argc, char** argv) {
  using namespace tavrin::sim;
  blockTerminationSignals();
  VendorSimOptions options;
  uint16_t port = 0;
  try {
    const SimArgs args(argc, argv, {"port"}, {"fail-crash-report"});
    port = args.port();
    options.failCrashReport = args.flag("fail-crash-report");
  } catch (const std::invalid_argument& e) {
    std::cerr << "vendor-sim: " << e.what() << "\n"
              << "usage: vendor-sim [--port N] [--fail-crash-report]\n";
    return 2;
  }

  VendorSim sim(options, port);
  try {
    sim.start();
  } catch (const std::exception& e) {
    std::cerr << "vendor-sim: " << e.what() << "\n";
    return 1;
  }
  std::cout << "vendor-sim listening on 127.0.0.1:" << sim.port() << std::endl;
  waitForTermination();
  sim.stop();
  return 0;
}

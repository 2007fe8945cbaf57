// chat-sim: an OpenAI-compatible chat endpoint for tests and the demo.
//   chat-sim [--port N] [--storyboard] [--storyboard-delay-ms N]
// GET .../models lists "sim-model". With --storyboard, requests without a scripted answer get a
// storyboard cut from the chapter they carry (the demo; a picture description for a vision
// request, an English prompt for a prompt refinement), after N milliseconds with
// --storyboard-delay-ms (a slow model).
// While it runs, POST /__sim/set scripts the answers ({reset, answers, push, defaultAnswer,
// requiredKey}) and GET /__sim/requests lists the requests received.
#include <iostream>
#include <stdexcept>

#include "tools/sim/chat_service.h"
#include "tools/sim/sim_main.h"

namespace {

constexpr const char* kUsage = "usage: chat-sim [--port N] [--storyboard] [--storyboard-delay-ms N]\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::sim;
  blockTerminationSignals();
  uint16_t port = 0;
  bool storyboard = false;
  std::chrono::milliseconds storyboardDelay{0};
  try {
    const SimArgs args(argc, argv, {"port", "storyboard-delay-ms"}, {"storyboard"});
    port = args.port();
    storyboard = args.flag("storyboard");
    storyboardDelay = std::chrono::milliseconds(args.count("storyboard-delay-ms"));
  } catch (const std::invalid_argument& e) {
    std::cerr << "chat-sim: " << e.what() << "\n" << kUsage;
    return 2;
  }

  ChatSim sim(port);
  sim.setStoryboardMode(storyboard);
  sim.setStoryboardDelay(storyboardDelay);
  try {
    sim.start();
  } catch (const std::exception& e) {
    std::cerr << "chat-sim: " << e.what() << "\n";
    return 1;
  }
  std::cout << "chat-sim listening on 127.0.0.1:" << sim.port() << std::endl;
  waitForTermination();
  sim.stop();
  return 0;
}

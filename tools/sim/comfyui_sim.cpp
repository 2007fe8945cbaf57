// comfyui-sim: a ComfyUI server for tests and the demo.
//   comfyui-sim [--port N] [--work-ms N] [--fail none|node_error|refuse_prompt|no_socket|drop_socket]
//               [--fail-node ID] [--missing Class1,Class2] [--forever] [--crystools]
//               [--crystools-ms N] [--crystools-form gpus|devices] [--crystools-drift]
//               [--data-dir PATH] [--api-key KEY]
//               [--fail-upload|--fail-history|--fail-view none|error|stall]
//               [--history-delay-ms N] [--previews] [--preview-bytes N] [--new-messages] [--cpu]
//               [--video-codec h264|vp9] [--video-frames N] [--video-min-bytes N]
// Video outputs are H.264 (or VP9) MP4 clips of the size, length and rate the graph asks for;
// --video-frames is the length of a graph that names none; --video-min-bytes pads every clip
// to at least that size (large downloads for benchmarks).
// While it runs, POST /__sim/set with a JSON object of options changes its behaviour
// ({"restart": true} among them restarts it: queue, history and sockets are gone).
#include <iostream>
#include <stdexcept>

#include "tools/sim/comfyui_service.h"
#include "tools/sim/sim_main.h"

namespace {

constexpr const char* kUsage =
    "usage: comfyui-sim [--port N] [--work-ms N]\n"
    "                   [--fail none|node_error|refuse_prompt|no_socket|drop_socket]\n"
    "                   [--fail-node ID] [--missing Class1,Class2] [--forever] [--crystools]\n"
    "                   [--crystools-ms N] [--crystools-form gpus|devices] [--crystools-drift]\n"
    "                   [--data-dir PATH] [--api-key KEY]\n"
    "                   [--fail-upload|--fail-history|--fail-view none|error|stall]\n"
    "                   [--history-delay-ms N] [--previews] [--preview-bytes N] [--new-messages] [--cpu]\n"
    "                   [--video-codec h264|vp9] [--video-frames N] [--video-min-bytes N]\n";

long nonNegative(const std::string& name, const std::string& text) {
  size_t used = 0;
  long value = -1;
  try {
    value = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != text.size() || value < 0) throw std::invalid_argument("bad --" + name + ": " + text);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrin::sim;
  blockTerminationSignals();
  nlohmann::json changes = nlohmann::json::object();
  uint16_t port = 0;
  std::string dataDir;
  try {
    const SimArgs args(argc, argv,
                       {"port", "work-ms", "fail", "fail-node", "missing", "crystools-ms", "crystools-form", "data-dir",
                        "api-key", "fail-upload", "fail-history", "fail-view", "history-delay-ms",
                        "preview-bytes", "video-codec", "video-frames", "video-min-bytes"},
                       {"forever", "crystools", "crystools-drift", "previews", "new-messages", "cpu"});
    port = args.port();
    dataDir = args.value("data-dir");
    if (const auto v = args.value("work-ms"); !v.empty()) changes["workMs"] = nonNegative("work-ms", v);
    if (const auto v = args.value("crystools-ms"); !v.empty())
      changes["crystoolsMs"] = std::max(1L, nonNegative("crystools-ms", v));
    if (const auto v = args.value("crystools-form"); !v.empty()) changes["crystoolsForm"] = v;
    if (const auto v = args.value("fail"); !v.empty()) changes["fail"] = v;
    if (const auto v = args.value("fail-node"); !v.empty()) changes["failNode"] = v;
    if (const auto v = args.value("missing"); !v.empty()) {
      nlohmann::json list = nlohmann::json::array();
      size_t start = 0;
      while (start <= v.size()) {
        const size_t comma = v.find(',', start);
        const std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty()) list.push_back(item);
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      changes["missingClasses"] = list;
    }
    if (const auto v = args.value("api-key"); !v.empty()) changes["apiKey"] = v;
    for (const auto& [flag, key] : {std::pair{"fail-upload", "failUpload"}, std::pair{"fail-history", "failHistory"},
                                    std::pair{"fail-view", "failView"}})
      if (const auto v = args.value(flag); !v.empty()) changes[key] = v;
    if (const auto v = args.value("history-delay-ms"); !v.empty())
      changes["historyDelayMs"] = nonNegative("history-delay-ms", v);
    if (const auto v = args.value("preview-bytes"); !v.empty())
      changes["previewBytes"] = nonNegative("preview-bytes", v);
    if (const auto v = args.value("video-codec"); !v.empty()) changes["videoCodec"] = v;
    if (const auto v = args.value("video-frames"); !v.empty())
      changes["videoFrames"] = nonNegative("video-frames", v);
    if (const auto v = args.value("video-min-bytes"); !v.empty())
      changes["videoMinBytes"] = nonNegative("video-min-bytes", v);
    if (args.flag("previews")) changes["previews"] = true;
    if (args.flag("new-messages")) changes["newMessages"] = true;
    if (args.flag("cpu")) changes["cpu"] = true;
    if (args.flag("forever")) changes["forever"] = true;
    if (args.flag("crystools")) changes["crystools"] = true;
    if (args.flag("crystools-drift")) changes["crystoolsDrift"] = true;
    ComfyUiSimOptions check;
    applyComfyUiOptions(check, changes);
  } catch (const std::invalid_argument& e) {
    std::cerr << "comfyui-sim: " << e.what() << "\n" << kUsage;
    return 2;
  }

  try {
    ComfyUiSimOptions options;
    applyComfyUiOptions(options, changes);
    ComfyUiSim sim(options, port, dataDir);
    sim.start();
    std::cout << "comfyui-sim listening on 127.0.0.1:" << sim.port() << std::endl;
    waitForTermination();
    sim.stop();
  } catch (const std::exception& e) {
    std::cerr << "comfyui-sim: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

#pragma once
// A ComfyUI simulator run as its own process for benchmarks, so its threads and processor time
// are not this process's.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tavrin::bench {

// A comfyui-sim process doing no work (plus `extraArgs`); its address is read from its first line.
struct SimProcess {
  SimProcess() : SimProcess(std::vector<std::string>{}) {}
  explicit SimProcess(std::vector<std::string> extraArgs) {
    // Made before the fork: the child only calls what is safe between fork and exec.
    const std::string exe = std::string(TAVRIN_BENCH_BUILD_DIR) + "/tools/sim/comfyui-sim";
    std::vector<std::string> args = {exe, "--work-ms", "0"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    stdoutFile = fdopen(out[0], "r");
    char line[256] = {};
    if (!fgets(line, sizeof line, stdoutFile)) throw std::runtime_error("comfyui-sim did not start");
    const std::string text(line);
    const auto at = text.find("127.0.0.1:");
    if (at == std::string::npos) throw std::runtime_error("comfyui-sim said: " + text);
    url = "http://" + text.substr(at, text.find_first_of("\r\n", at) - at);
    // The simulator keeps writing lines; a full pipe would stop it mid-answer.
    drain = std::thread([f = stdoutFile] {
      char buffer[4096];
      while (fread(buffer, 1, sizeof buffer, f) > 0) {
      }
    });
  }
  ~SimProcess() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    drain.join();
    fclose(stdoutFile);
  }
  // User plus system time of the process so far.
  double cpuMs() const {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stol(field);
      if (i == 15) stime = std::stol(field);
    }
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
  }
  pid_t pid = -1;
  FILE* stdoutFile = nullptr;
  std::thread drain;
  std::string url;
};

}  // namespace tavrin::bench

// `tavrin serve`: time from process start to the ready line, and resident memory when idle.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "core/testsupport/temp_dir.h"

extern char** environ;

namespace {

// Returns the path in TAVRIN_BIN when that variable is set, and otherwise the tavrin binary under
// the build directory that TAVRIN_BENCH_BUILD_DIR names.
std::string binary() {
  if (const char* b = std::getenv("TAVRIN_BIN")) return b;
  return std::string(TAVRIN_BENCH_BUILD_DIR) + "/tavrin";
}

struct Running {
  pid_t pid = 0;
  int out = -1;
};

Running start(const tavrin::test::TempDir& dir) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's stdout goes to the pipe's write end and its stderr to /dev/null. The child also
  // closes its copy of the read end, so only the parent reads.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const std::string bin = binary(), data = (dir / "data").string(), docs = (dir / "docs").string();
  const char* argv[] = {bin.c_str(), "serve", "--data-dir", data.c_str(), "--documents-dir",
                        docs.c_str(), nullptr};
  Running r;
  if (posix_spawn(&r.pid, bin.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    throw std::runtime_error("cannot start " + bin);
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes its write end so that read() returns 0 once the child exits. Without this,
  // waitReady would block forever instead of returning false.
  close(fds[1]);
  r.out = fds[0];
  return r;
}

// Output is gathered across reads, so a ready line split over two reads is still found. Returns
// false on end of file or a read error that comes before the line.
bool waitReady(int fd) {
  std::string seen;
  char buf[512];
  while (seen.find("Tavrin is ready at") == std::string::npos) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    seen.append(buf, n);
  }
  return true;
}

// waitpid reaps the child after SIGTERM, so no zombie remains before the next iteration spawns
// again.
void stop(Running& r) {
  kill(r.pid, SIGTERM);
  int status = 0;
  waitpid(r.pid, &status, 0);
  close(r.out);
}

// "VmRSS:   20480 kB" yields 20480, because stol skips the spaces and stops at " kB". Returns -1
// when no such line is read.
long residentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

void BM_ServeStartToReadyLine(benchmark::State& state) {
  for (auto _ : state) {
    tavrin::test::TempDir dir;
    // The clock starts before the spawn, so process creation counts in the time.
    auto began = std::chrono::steady_clock::now();
    Running r = start(dir);
    if (!waitReady(r.out)) state.SkipWithError("no ready line");
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began);
    // Under UseManualTime this value is the reported time, so stop() is left out of it.
    state.SetIterationTime(elapsed.count());
    stop(r);
  }
}
BENCHMARK(BM_ServeStartToReadyLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ServeIdleResidentMemory(benchmark::State& state) {
  long kb = 0;
  for (auto _ : state) {
    tavrin::test::TempDir dir;
    Running r = start(dir);
    if (!waitReady(r.out)) state.SkipWithError("no ready line");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kb = residentKb(r.pid);
    stop(r);
  }
  // The value comes from the last iteration; for example, 20480 kB is reported as 20.0 MB.
  state.counters["idle_RSS_MB"] = kb / 1024.0;
}
BENCHMARK(BM_ServeIdleResidentMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

/*
 * Parses simulator command lines made only of "--" switches into values and flags, with checked
 * readers for ports and non-negative counts, and lets main() block SIGINT and SIGTERM so
 * waitForTermination() can take them with sigwait.
 */
#include "tools/sim/sim_main.h"

#include <signal.h>

#include <stdexcept>

namespace tavrin::sim {

SimArgs::SimArgs(int argc, char** argv, std::set<std::string> valueOptions,
                 std::set<std::string> flags) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // "--name=value" splits at the first '='. A name listed as a value option without '=' takes
    // the next argument, even one starting with "--". A repeated option keeps its last value, and
    // a flag given "=value" is rejected.
    if (!arg.starts_with("--")) throw std::invalid_argument("unexpected argument: " + arg);
    arg.erase(0, 2);
    std::string value;
    bool hasValue = false;
    if (const size_t eq = arg.find('='); eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.erase(eq);
      hasValue = true;
    }
    // A name present in both sets is treated as a value option.
    if (valueOptions.count(arg)) {
      if (!hasValue) {
        if (i + 1 >= argc) throw std::invalid_argument("missing value for --" + arg);
        value = argv[++i];
      }
      values_[arg] = value;
    } else if (flags.count(arg) && !hasValue) {
      flags_.insert(arg);
    } else {
      throw std::invalid_argument("unknown option: --" + arg);
    }
  }
}

std::string SimArgs::value(const std::string& name, const std::string& fallback) const {
  const auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

uint16_t SimArgs::port(const std::string& name) const {
  const std::string text = value(name, "0");
  size_t used = 0;
  unsigned long n = 0;
  try {
    // Leading spaces are accepted by stoul; "80x" fails the length check and "-1" wraps past
    // 65535, so both are rejected.
    n = std::stoul(text, &used);
  } catch (const std::exception&) {
    // An empty value makes stoul throw, leaving used and text.size() both 0, so it reads as port
    // 0.
    used = 0;
  }
  if (used != text.size() || n > 65535) throw std::invalid_argument("bad port: " + text);
  return static_cast<uint16_t>(n);
}

long SimArgs::count(const std::string& name, long fallback) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  const std::string& text = it->second;
  size_t used = 0;
  long n = -1;
  try {
    n = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // Here an empty value is rejected: n stays -1.
  if (used != text.size() || n < 0) throw std::invalid_argument("bad --" + name + ": " + text);
  return n;
}

namespace {
sigset_t terminationSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void blockTerminationSignals() {
  const sigset_t set = terminationSignals();
  // Affects only the calling thread and the threads it starts afterwards.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForTermination() {
  const sigset_t set = terminationSignals();
  int signal = 0;
  // The signal number is written to signal but not used; the signals must already be blocked, or
  // their default action may end the process first.
  sigwait(&set, &signal);
}

}  // namespace tavrin::sim

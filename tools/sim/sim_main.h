#pragma once
// What every simulator program shares: its command line and running until it is told to stop.
#include <cstdint>
#include <map>
#include <set>
#include <string>

namespace tavrin::sim {

// "--name value", "--name=value" and bare "--flag" switches. Throws std::invalid_argument on a
// switch not listed, a missing value or a bad port.
class SimArgs {
 public:
  SimArgs(int argc, char** argv, std::set<std::string> valueOptions, std::set<std::string> flags);

  bool flag(const std::string& name) const { return flags_.count(name) > 0; }
  std::string value(const std::string& name, const std::string& fallback = {}) const;
  uint16_t port(const std::string& name = "port") const;  // 0 when not given
  // A whole number of at least 0 (milliseconds, counts); `fallback` when not given.
  long count(const std::string& name, long fallback = 0) const;

 private:
  std::map<std::string, std::string> values_;
  std::set<std::string> flags_;
};

// Blocks SIGINT and SIGTERM in the calling thread. Call it first in main(): threads started
// later inherit the mask, so the signal is left to waitForTermination().
void blockTerminationSignals();
// Returns when SIGINT or SIGTERM arrives.
void waitForTermination();

}  // namespace tavrin::sim

/*
 * Supplies the real clock: wall time from system_clock for record times and steady_clock for
 * intervals, both behind the Clock interface that ManualClock also implements.
 */
#include "core/base/clock.h"

#include <ctime>

#include <fmt/format.h>

namespace tavrin {
namespace {

class SystemClock : public Clock {
 public:
  int64_t nowMs() const override {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  SteadyTime steadyNow() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace

Clock& Clock::system() {
  // Never destroyed: threads that outlive main's statics may still ask for the time.
  static SystemClock* clock = new SystemClock;
  return *clock;
}

std::string fileTimeStamp(int64_t ms) {
  const std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  // gmtime_r gives UTC with years counted from 1900 and months from zero. For example, ms = 1234
  // gives second 1 and a milliseconds field of 234.
  return fmt::format("{:04}-{:02}-{:02}T{:02}-{:02}-{:02}-{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

}  // namespace tavrin

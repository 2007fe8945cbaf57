#include "core/base/clock.h"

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

}  // namespace tavrin

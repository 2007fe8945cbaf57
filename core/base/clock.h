#pragma once
// Wall and monotonic time behind one interface, so tests can move time by hand.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace tavrin {

class Clock {
 public:
  using SteadyTime = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  // Milliseconds since 1970 (record times).
  virtual int64_t nowMs() const = 0;
  virtual SteadyTime steadyNow() const = 0;

  static Clock& system();
};

// "2025-03-01T08-05-09-123Z": a UTC time in ISO 8601 form usable in file names (every ":" and
// "." replaced by "-").
std::string fileTimeStamp(int64_t ms);

// A clock that only moves when told to.
class ManualClock : public Clock {
 public:
  explicit ManualClock(int64_t startMs = 1'700'000'000'000) : ms_(startMs), steadyMs_(0) {}
  int64_t nowMs() const override { return ms_.load(); }
  SteadyTime steadyNow() const override {
    return SteadyTime(std::chrono::milliseconds(steadyMs_.load()));
  }
  void advance(std::chrono::milliseconds d) {
    ms_ += d.count();
    steadyMs_ += d.count();
  }
  void setNowMs(int64_t ms) { ms_ = ms; }

 private:
  std::atomic<int64_t> ms_;
  std::atomic<int64_t> steadyMs_;
};

}  // namespace tavrin

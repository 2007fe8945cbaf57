#pragma once
// Cooperative cancellation for jobs. Every wait of a job (transfer, socket read, sleep, poll
// interval) must wake within 100 ms of a cancel; waitFor() wakes at once.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

namespace tavrin {

class CancelToken;

// The owner's side: cancels every token taken from it.
class CancelSource {
 public:
  CancelSource();
  CancelToken token() const;
  // Returns true when this call was the one that cancelled.
  bool cancel();
  bool cancelled() const;

 private:
  friend class CancelToken;
  struct State;
  std::shared_ptr<State> state_;
};

class CancelToken {
 public:
  // A token that is never cancelled.
  CancelToken();

  bool cancelled() const;
  // Throws CancelledError(message) when cancelled.
  void throwIfCancelled(const std::string& message = "Cancelled") const;
  // Sleeps for d or until cancelled; returns false when cancelled.
  bool waitFor(std::chrono::milliseconds d) const;
  // Calls fn once on cancel (at once, on this thread, when already cancelled). The callback
  // stays registered while the returned handle lives.
  class Callback;
  [[nodiscard]] std::unique_ptr<Callback> onCancel(std::function<void()> fn) const;

  std::stop_token stopToken() const;

 private:
  friend class CancelSource;
  explicit CancelToken(std::shared_ptr<CancelSource::State> s) : state_(std::move(s)) {}
  std::shared_ptr<CancelSource::State> state_;
};

class CancelToken::Callback {
 public:
  Callback(std::stop_token t, std::function<void()> fn) : cb_(t, std::move(fn)) {}

 private:
  std::stop_callback<std::function<void()>> cb_;
};

}  // namespace tavrin

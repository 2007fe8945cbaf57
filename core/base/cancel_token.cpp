#include "core/base/cancel_token.h"

#include <thread>

#include "core/base/error.h"

namespace tavrin {

struct CancelSource::State {
  std::stop_source source;
};

CancelSource::CancelSource() : state_(std::make_shared<State>()) {}

CancelToken CancelSource::token() const { return CancelToken(state_); }

bool CancelSource::cancel() { return state_->source.request_stop(); }

bool CancelSource::cancelled() const { return state_->source.stop_requested(); }

CancelToken::CancelToken() = default;

bool CancelToken::cancelled() const { return state_ && state_->source.stop_requested(); }

void CancelToken::throwIfCancelled(const std::string& message) const {
  if (cancelled()) throw CancelledError(message);
}

bool CancelToken::waitFor(std::chrono::milliseconds d) const {
  if (!state_) {
    std::this_thread::sleep_for(d);
    return true;
  }
  const std::stop_token stop = state_->source.get_token();
  std::mutex mutex;
  std::condition_variable wake;
  // Notifying under the mutex: the waiter is either not yet waiting (and sees the stop in its
  // predicate) or is waiting and gets the notification. Declared before the lock, so it is
  // destroyed after the lock is released and a running callback can finish.
  std::stop_callback onStop(stop, [&] {
    std::lock_guard lock(mutex);
    wake.notify_all();
  });
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, d, [&] { return stop.stop_requested(); });
}

std::unique_ptr<CancelToken::Callback> CancelToken::onCancel(std::function<void()> fn) const {
  return std::make_unique<Callback>(stopToken(), std::move(fn));
}

std::stop_token CancelToken::stopToken() const {
  return state_ ? state_->source.get_token() : std::stop_token();
}

}  // namespace tavrin

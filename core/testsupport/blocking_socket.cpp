/*
 * Runs an AsyncWebSocket on its own io_context thread and turns its callbacks into a queue,
 * guarded by a mutex and condition variable, that the test thread blocks on. connect() waits on a
 * promise for the result, then starts readAll, whose text, end and binary callbacks fill the
 * shared Impl. The callbacks hold only a weak_ptr, so they do nothing once Impl is gone.
 */
#include "core/testsupport/blocking_socket.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "core/base/error.h"
#include "core/net/async_websocket.h"

namespace tavrin::test {

struct BlockingSocket::Impl {
  boost::asio::io_context io;
  // Keeps io.run() from returning while nothing is pending, so the thread stays up between
  // operations.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  std::shared_ptr<AsyncWebSocket> socket;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> messages;
  std::vector<BlockingSocket::BinaryFrame> binary;
  bool ended = false;
  std::string endError;
};

BlockingSocket::BlockingSocket() : impl_(std::make_shared<Impl>()) {
  impl_->socket = AsyncWebSocket::create(impl_->io.get_executor());
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// The socket is closed, the loop released and stopped, and the thread joined before impl_ is
// released, so no callback is mid-run when Impl goes away.
BlockingSocket::~BlockingSocket() {
  impl_->socket->close();
  impl_->work.reset();
  impl_->io.stop();
  impl_->thread.join();
}

void BlockingSocket::connect(const std::string& url, std::chrono::milliseconds timeout) {
  std::promise<std::string> connected;
  // The promise lives on this frame; get() below blocks until the callback has set it.
  impl_->socket->connect(url, timeout, [&connected](std::string error) { connected.set_value(std::move(error)); });
  const std::string error = connected.get_future().get();
  if (!error.empty()) throw Error(error);
  std::weak_ptr<Impl> weak = impl_;
  impl_->socket->readAll(
      [weak](std::string text) {
        if (auto impl = weak.lock()) {
          std::lock_guard lock(impl->mutex);
          impl->messages.push_back(std::move(text));
          impl->changed.notify_all();
        }
      },
      [weak](std::string error) {
        if (auto impl = weak.lock()) {
          std::lock_guard lock(impl->mutex);
          impl->ended = true;
          impl->endError = std::move(error);
          impl->changed.notify_all();
        }
      },
      [weak](std::string_view head, uint64_t size) {
        if (auto impl = weak.lock()) {
          std::lock_guard lock(impl->mutex);
          // No notify here: next() waits only for text or the end, so binary frames never wake it.
          impl->binary.push_back({size, std::string(head)});
        }
      });
}

std::optional<std::string> BlockingSocket::next(std::chrono::milliseconds wait) {
  std::unique_lock lock(impl_->mutex);
  // With a predicate, wait_for returns false only when time ran out with no text queued and no end
  // seen.
  if (!impl_->changed.wait_for(lock, wait, [&] { return !impl_->messages.empty() || impl_->ended; }))
    throw Error("no WebSocket message within the wait");
  // Queued text is handed out before the end is reported, so messages that came just before a
  // close are still returned.
  if (!impl_->messages.empty()) {
    std::string text = std::move(impl_->messages.front());
    impl_->messages.pop_front();
    return text;
  }
  if (!impl_->endError.empty()) throw Error(impl_->endError);
  return std::nullopt;
}

void BlockingSocket::close() { impl_->socket->close(); }

std::vector<BlockingSocket::BinaryFrame> BlockingSocket::binaryFrames() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->binary;
}

}  // namespace tavrin::test

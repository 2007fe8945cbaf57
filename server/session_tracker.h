#pragma once
// The bridge's open sockets (HTTP and WebSocket sessions), so stop() can close them all and
// wait until they are gone.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace tavrin {

class Session {
 public:
  virtual ~Session() = default;
  // Ends the session soon, from any thread.
  virtual void shutdown() = 0;
};

class SessionTracker {
 public:
  // 0 once shutdownAll() has begun: the session must end at once.
  uint64_t add(std::weak_ptr<Session> session);
  void remove(uint64_t id);
  void shutdownAll();
  // True when every session ended before the deadline.
  bool waitEmpty(std::chrono::milliseconds deadline);
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable emptied_;
  std::map<uint64_t, std::weak_ptr<Session>> sessions_;
  uint64_t next_ = 1;
  bool stopping_ = false;
};

}  // namespace tavrin

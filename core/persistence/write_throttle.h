#pragma once
// Holds back the writes of a file that changes many times a second (a camera drag rewrites a
// project's storyboard.json): the first change of a burst is written at once, later ones at
// most once per interval, and the last state is always written when the interval ends. Its
// owner flushes what is held back whenever nothing may wait (save-all, a read of the file,
// the owner going away). Lives on the app loop.
#include <chrono>
#include <functional>
#include <map>
#include <vector>
#include <string>

#include "core/base/scheduler.h"

namespace tavrin {

class WriteThrottle {
 public:
  // `write` writes the target named by its key now (it queues the write on the writer thread).
  using Write = std::function<void(const std::string& key)>;

  WriteThrottle(Scheduler& loop, std::chrono::milliseconds interval, Write write);
  ~WriteThrottle();  // drops what is held back: the owner flushes first
  WriteThrottle(const WriteThrottle&) = delete;
  WriteThrottle& operator=(const WriteThrottle&) = delete;

  // The target changed: written now when it was not written within the interval, else when
  // the interval ends.
  void changed(const std::string& key);
  // The target was just written in full by other means: what was held back is in it. Later
  // changes still wait for the interval.
  void written(const std::string& key);
  // Writes every held-back target now.
  void flush();
  // True when a change of the target waits for its write.
  bool holds(const std::string& key) const;

 private:
  struct Window {
    Scheduler::TimerId timer = 0;
    bool dirty = false;
  };
  void open(const std::string& key);
  void close(const std::string& key);

  Scheduler& loop_;
  std::chrono::milliseconds interval_;
  Write write_;
  std::map<std::string, Window> windows_;  // targets written within the last interval
};

}  // namespace tavrin

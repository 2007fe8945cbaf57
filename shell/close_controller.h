#pragma once
// Closing the window never loses data: the close is held, every store is flushed behind the
// saving overlay, and only then does the window close. When the flush fails the window stays
// open and the user chooses between trying again and closing without saving.
#include <functional>
#include <string>

namespace tavrin {

class AppLoop;
class EventBus;
class Persistence;

class CloseController {
 public:
  CloseController(AppLoop& loop, Persistence& persistence, EventBus& events,
                  std::function<void()> closeNow);

  // The window's close request (on the loop). Returns true when the window may close now.
  bool requestClose();
  // After a failed flush: flush again, or close without saving.
  void retry();
  void forceClose();
  bool saved() const { return saved_; }

 private:
  void flush();

  AppLoop& loop_;
  Persistence& persistence_;
  EventBus& events_;
  std::function<void()> closeNow_;
  bool saved_ = false;
  bool failed_ = false;
};

}  // namespace tavrin

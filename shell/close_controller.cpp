/*
 * Holds a window close until a save-all flush reports back. requestClose starts the flush and
 * answers false, and the saveAllImmediately callback emits the saving events and, on success, sets
 * saved_ and calls closeNow_. After a failure, retry flushes again and forceClose closes anyway.
 * The callback captures this, so the controller must outlive it.
 */
#include "shell/close_controller.h"

#include "core/base/app_loop.h"
#include "core/base/event_bus.h"
#include "core/base/log.h"
#include "core/persistence/persistence.h"

namespace tavrin {

CloseController::CloseController(AppLoop& loop, Persistence& persistence, EventBus& events,
                                 std::function<void()> closeNow)
    : loop_(loop), persistence_(persistence), events_(events), closeNow_(std::move(closeNow)) {}

bool CloseController::requestClose() {
  if (saved_) return true;
  // A second request while a flush runs starts another flush; the first to finish closes.
  flush();
  return false;
}

void CloseController::flush() {
  failed_ = false;
  log::info("Closing app, saving data...");
  events_.emit("app-saving-start", {{"message", "正在自动保存数据，请勿强制关闭..."}});
  persistence_.saveAllImmediately([this](bool ok, const std::string& error) {
    // A callback arriving after a success or a forced close does nothing, so a second flush cannot
    // emit events or close twice.
    if (saved_) return;
    if (!ok) {
      log::error("Error saving data on close: " + error);
      failed_ = true;
      events_.emit("app-saving-failed", {{"message", "数据保存失败：" + error}});
      return;
    }
    log::info("Data saved.");
    events_.emit("app-saving-end");
    // Set before closeNow_, so any close request reaching requestClose from then on returns true
    // instead of flushing again.
    saved_ = true;
    closeNow_();
  });
}

void CloseController::retry() {
  if (saved_) return;
  flush();
}

void CloseController::forceClose() {
  if (saved_) return;
  log::warn("Closing without saving, as the user chose");
  events_.emit("app-saving-end");
  saved_ = true;
  closeNow_();
}

}  // namespace tavrin

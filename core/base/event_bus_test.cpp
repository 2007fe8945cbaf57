/*
 * Verifies that events and notices reach only their own listeners with the given or default detail
 * and variant, and that delivery works from a snapshot.
 */
#include "core/base/event_bus.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(EventBus, DeliversEventsAndNoticesToTheirListeners) {
  EventBus bus;
  std::vector<std::string> events;
  std::vector<std::string> notices;
  auto e = bus.onEvent([&](const AppEvent& ev) { events.push_back(ev.name + ev.detail.dump()); });
  bus.onNotice(
      [&](const Notice& n) { notices.push_back(n.title + "|" + n.text + "|" + n.variant); });

  bus.emit("app-saving-start", {{"message", "正在自动保存数据，请勿强制关闭..."}});
  bus.emit("app-saving-end");
  bus.notice("保存失败", "磁盘已满", "destructive");
  bus.notice("已保存");
  bus.remove(e);
  bus.emit("ignored");

  // The detail defaults to an empty object, so the second event prints as {}; "ignored" is absent
  // because its listener was removed first.
  EXPECT_EQ(events, (std::vector<std::string>{
                        R"(app-saving-start{"message":"正在自动保存数据，请勿强制关闭..."})",
                        "app-saving-end{}"}));
  EXPECT_EQ(notices,
            (std::vector<std::string>{"保存失败|磁盘已满|destructive", "已保存||default"}));
}

TEST(EventBus, ListenerMayEmitAndRemoveItself) {
  EventBus bus;
  std::vector<std::string> seen;
  EventBus::ListenerId self = 0;
  self = bus.onEvent([&](const AppEvent& ev) {
    seen.push_back(ev.name);
    if (ev.name == "first") {
      bus.remove(self);
      bus.emit("second");
    }
  });
  bus.onEvent([&](const AppEvent& ev) { seen.push_back("other:" + ev.name); });
  bus.emit("first");
  // Order traced: emitting "first" snapshots both listeners; the first records it, removes itself
  // and emits "second", which reaches only the other; then the outer loop hands "first" to the
  // other.
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "other:second", "other:first"}));
}

}  // namespace
}  // namespace tavrin

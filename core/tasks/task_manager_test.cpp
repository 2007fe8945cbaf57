/*
 * Checks that a controller can be replaced, fires once and can be unregistered, that a cancel
 * callback can call back into the manager, and that four threads can use it at once.
 */
#include "core/tasks/task_manager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/base/log.h"
#include "core/testsupport/log_capture.h"

namespace tavrin {
namespace {

using test::logged;

TEST(TaskManagerTest, CancelStopsTheRegisteredJobOnce) {
  // Cleared first so lines logged by earlier tests cannot satisfy the logged() checks below.
  log::clearRecent();
  TaskManager manager;
  CancelSource first, second;
  manager.registerTask("t1", first);
  manager.registerTask("t1", second);  // replaces the first
  ASSERT_TRUE(manager.getSignal("t1"));
  EXPECT_FALSE(manager.getSignal("t1")->cancelled());

  manager.cancel("t1");
  EXPECT_TRUE(second.cancelled());
  EXPECT_FALSE(first.cancelled()) << "the replaced controller is out of the registry's reach";
  EXPECT_FALSE(manager.getSignal("t1"));
  EXPECT_TRUE(logged(log::Level::info, "[TaskManager] Task t1 cancelled."));

  manager.cancel("t1");
  EXPECT_TRUE(logged(log::Level::warn, "[TaskManager] No controller found for task t1"));

  CancelSource ended;
  manager.registerTask("t2", ended);
  manager.unregister("t2");
  manager.cancel("t2");
  EXPECT_FALSE(ended.cancelled());
}

TEST(TaskManagerTest, AJobMayUnregisterItselfWhileBeingCancelled) {
  TaskManager manager;
  CancelSource source;
  manager.registerTask("t", source);
  // The callback locks the manager's mutex from inside cancel(); this returns only because
  // cancel() fires the controller after releasing its lock.
  auto link = source.token().onCancel([&] { manager.unregister("t"); });
  manager.cancel("t");
  EXPECT_TRUE(source.cancelled());
}

TEST(TaskManagerTest, ManyThreadsRegisterAndCancel) {
  TaskManager manager;
  std::vector<CancelSource> sources(40);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      for (int i = t; i < 40; i += 4) {
        manager.registerTask(std::to_string(i), sources[i]);
        // Flipping the low bit pairs 0 with 1, 2 with 3 and so on; with i stepping by 4 from t,
        // the partner belongs to thread t^1, and a cancel that comes before the partner registers
        // just warns.
        manager.cancel(std::to_string(i ^ 1));  // often another thread's task
        (void)manager.getSignal(std::to_string(i));
      }
    });
  for (auto& th : threads) th.join();
  // Anything no partner cancelled is still registered here, so after this loop every source must
  // be cancelled.
  for (int i = 0; i < 40; ++i) manager.cancel(std::to_string(i));
  for (auto& s : sources) EXPECT_TRUE(s.cancelled());
}

}  // namespace
}  // namespace tavrin

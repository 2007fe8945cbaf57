#include "core/base/job_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavrin {
namespace {

TEST(JobPool, JoinWaitsForEveryJob) {
  JobPool pool(3);
  std::atomic<int> done{0};
  for (int i = 0; i < 200; ++i) pool.post([&] { ++done; });
  pool.post([] { throw std::runtime_error("a failing job"); });  // reported, not fatal
  for (int i = 0; i < 100; ++i) pool.post([&] { ++done; });
  pool.join();
  EXPECT_EQ(done, 300);
}

TEST(JobPool, SideBySideRunsEveryTaskThenRethrowsTheFirstFailure) {
  JobPool pool(2);
  std::atomic<int> done{0};
  std::vector<std::function<void()>> tasks;
  for (int i = 0; i < 20; ++i) {
    tasks.push_back([&, i] {
      ++done;
      if (i == 5) throw std::runtime_error("task 5 failed");
    });
  }
  try {
    runSideBySide(&pool, std::move(tasks));
    FAIL() << "the failure was lost";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "task 5 failed");
  }
  // Every task has ended by the time the call returns, the failing one's siblings included.
  EXPECT_EQ(done, 20);
}

TEST(JobPool, SideBySideWithoutAPoolRunsInOrder) {
  std::string order;
  runSideBySide(nullptr, {[&] { order += 'a'; }, [&] { order += 'b'; }, [&] { order += 'c'; }});
  EXPECT_EQ(order, "abc");
  runSideBySide(nullptr, {});
}

TEST(JobPool, SideBySideFromInsideTheOnlyThreadOfThePoolDoesNotWait) {
  // The pool's one thread is busy running the outer job, so the caller must do the work itself.
  JobPool pool(1);
  std::atomic<int> done{0};
  std::atomic<bool> finished{false};
  pool.post([&] {
    std::vector<std::function<void()>> tasks(8, [&] { ++done; });
    runSideBySide(&pool, std::move(tasks));
    finished = true;
  });
  pool.join();
  EXPECT_TRUE(finished);
  EXPECT_EQ(done, 8);
}

}  // namespace
}  // namespace tavrin

#include "core/base/job_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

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

}  // namespace
}  // namespace tavrin

#pragma once
// Threads for long jobs (network, images, probing, export). Jobs never touch a store; they post
// their changes to the app loop.
#include <boost/asio/thread_pool.hpp>
#include <functional>
#include <vector>

namespace tavrin {

class JobPool {
 public:
  explicit JobPool(size_t threads);
  ~JobPool();
  void post(std::function<void()> job);
  // Waits for every posted job to finish and stops the threads.
  void join();

 private:
  boost::asio::thread_pool pool_;
};

// Runs independent pieces of one job (pictures to decode, files to encode) side by side on the
// pool's threads and on the calling thread, which takes its share: a job already running on the
// pool never waits for a free thread. Returns when every task has ended, then rethrows the first
// failure. Without a pool the tasks run here, in order.
void runSideBySide(JobPool* pool, std::vector<std::function<void()>> tasks);

}  // namespace tavrin

#pragma once
// Threads for long jobs (network, images, probing, export). Jobs never touch a store; they post
// their changes to the app loop.
#include <boost/asio/thread_pool.hpp>
#include <functional>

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

}  // namespace tavrin

#include "core/base/job_pool.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <exception>

#include "core/base/log.h"

namespace tavrin {

JobPool::JobPool(size_t threads) : pool_(std::max<size_t>(threads, 1)) {}

JobPool::~JobPool() { pool_.join(); }

void JobPool::post(std::function<void()> job) {
  boost::asio::post(pool_, [job = std::move(job)] {
    // A job reports its own failures; one that escapes must not end the process.
    try {
      job();
    } catch (const std::exception& e) {
      log::error(std::string("[JobPool] job failed: ") + e.what());
    } catch (...) {
      log::error("[JobPool] job failed");
    }
  });
}

void JobPool::join() { pool_.join(); }

}  // namespace tavrin

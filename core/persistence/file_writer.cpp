/*
 * Runs writes and other jobs one at a time on a background thread, in queue order. Every job
 * enters through queue, which under mutex_ gives a still-waiting job with the same key the newer
 * work and appends its done callbacks. run pops the front job, marks busy_, runs the work
 * unlocked, turns any exception into error text for every done callback, and signals idle_ once
 * the queue is empty. flush waits on idle_, and the destructor sets stopping_ and joins only after
 * the queue has drained.
 */
#include "core/persistence/file_writer.h"

#include "core/base/atomic_file.h"
#include "core/base/error.h"

namespace tavrin {

// thread_ is declared last, so the mutex, condition variables and queue are built before run
// starts using them.
FileWriter::FileWriter() : thread_([this] { run(); }) {}

FileWriter::~FileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FileWriter::write(std::filesystem::path path, std::string content, Done done) {
  write(std::move(path),
        Produce([content = std::move(content)]() -> std::optional<std::string> { return content; }),
        std::move(done));
}

void FileWriter::write(std::filesystem::path path, Produce produce, Done done) {
  // The "file:" prefix keeps file targets apart from writeEntry keys such as "local_storage:"
  // rows, so a file write never merges with a row.
  std::string key = "file:" + path.string();
  writeEntry(std::move(key),
        Work([path = std::move(path), produce = std::move(produce)] {
          if (std::optional<std::string> content = produce()) {
            std::error_code ec;
            std::filesystem::create_directories(path.parent_path(), ec);
            writeFileAtomic(path, *content);
          }
        }),
        std::move(done));
}

void FileWriter::writeEntry(std::string key, Work work, Done done) {
  Job job{std::move(key), std::move(work), {}};
  if (done) job.done.push_back(std::move(done));
  queue(std::move(job));
}

void FileWriter::after(std::function<void()> fn) { queue(Job{{}, std::move(fn), {}}); }

void FileWriter::queue(Job job) {
  {
    std::lock_guard lock(mutex_);
    bool merged = false;
    if (!job.key.empty()) {
      // An older write of the same target still waiting takes the newer content in its place;
      // its waiters are told when that is written.
      for (auto& queued : queue_) {
        if (queued.key != job.key) continue;
        queued.work = std::move(job.work);
        for (auto& d : job.done) queued.done.push_back(std::move(d));
        merged = true;
        break;
      }
    }
    if (!merged) queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FileWriter::flush() {
  std::unique_lock lock(mutex_);
  // busy_ covers the job already popped, since the queue is empty while the last job is still
  // running.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void FileWriter::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // An empty queue here means stopping_ is set, so every job queued before destruction still
      // runs.
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    std::string error;
    try {
      job.work();
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "unknown error";
    } catch (...) {
      error = "unknown error";
    }
    // The work's own state (a store's captured lists) goes on this thread, before it is idle.
    job.work = nullptr;
    for (auto& d : job.done) d(error);
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }
}

}  // namespace tavrin

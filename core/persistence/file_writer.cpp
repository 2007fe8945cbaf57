#include "core/persistence/file_writer.h"

#include "core/base/atomic_file.h"
#include "core/base/error.h"

namespace tavrin {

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
  {
    std::lock_guard lock(mutex_);
    // An older queued write of the same file is superseded: its waiters wait for this one.
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
      if (it->path == path) {
        Job merged{std::move(path), std::move(produce), std::move(it->done)};
        if (done) merged.done.push_back(std::move(done));
        queue_.erase(it);
        queue_.push_back(std::move(merged));
        wake_.notify_one();
        return;
      }
    }
    Job job{std::move(path), std::move(produce), {}};
    if (done) job.done.push_back(std::move(done));
    queue_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void FileWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void FileWriter::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    std::string error;
    try {
      if (std::optional<std::string> content = job.produce()) {
        std::error_code ec;
        std::filesystem::create_directories(job.path.parent_path(), ec);
        writeFileAtomic(job.path, *content);
      }
    } catch (const std::exception& e) {
      error = e.what();
      if (error.empty()) error = "unknown error";
    }
    for (auto& d : job.done) d(error);
    {
      std::lock_guard lock(mutex_);
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }
}

}  // namespace tavrin

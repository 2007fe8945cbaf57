/*
 * Queues timeline.json writes per project and performs them on one background thread, which the
 * constructor starts. A job still waiting for the same project gets the newer track list in place,
 * so only the newest list is written. run() waits on wake_ and pops a job. It writes with the
 * mutex released while busy_ is set, then signals idle_ once the queue is empty. flush() waits for
 * that signal, and the destructor drains the queue before joining.
 */
#include "core/timeline/timeline_file_writer.h"

#include "core/project/project_folders.h"

namespace tavrin {

// thread_ is declared last, so the mutex, condition variables and queue are built before run()
// starts using them.
TimelineFileWriter::TimelineFileWriter(const ProjectFolders& folders)
    : folders_(folders), thread_([this] { run(); }) {}

TimelineFileWriter::~TimelineFileWriter() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void TimelineFileWriter::write(std::string projectId, TrackList tracks) {
  {
    std::lock_guard lock(mutex_);
    bool replaced = false;
    for (auto& job : queue_) {
      if (job.projectId == projectId) {
        job.tracks = std::move(tracks);
        replaced = true;
        break;
      }
    }
    if (!replaced) queue_.push_back({std::move(projectId), std::move(tracks)});
  }
  wake_.notify_one();
}

void TimelineFileWriter::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void TimelineFileWriter::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;  // stopping with nothing left
    Job job = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    folders_.writeProjectDataFile(job.projectId, "timeline.json", tracksToJson(job.tracks));
    job.tracks.clear();  // the last owner of old clips may be this thread
    lock.lock();
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

}  // namespace tavrin

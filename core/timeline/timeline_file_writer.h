#pragma once
// Writes a project's timeline.json off the app loop. Track lists are immutable, so an edit
// hands over its list as it is and the text is made on this writer's thread; when several
// writes of one project wait, only the newest is written.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "core/timeline/track.h"

namespace tavrin {

class ProjectFolders;

class TimelineFileWriter {
 public:
  explicit TimelineFileWriter(const ProjectFolders& folders);
  ~TimelineFileWriter();  // writes everything still queued, then stops
  TimelineFileWriter(const TimelineFileWriter&) = delete;
  TimelineFileWriter& operator=(const TimelineFileWriter&) = delete;

  // Failures are logged by the project file layer.
  void write(std::string projectId, TrackList tracks);
  // Returns once everything queued so far is on disk (or has failed).
  void flush();

 private:
  struct Job {
    std::string projectId;
    TrackList tracks;
  };
  void run();

  const ProjectFolders& folders_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin

#pragma once
// One background thread that writes files atomically, in order. When several writes of the
// same file are queued, only the newest is written: every state is complete, the last wins.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tavrin {

class FileWriter {
 public:
  // `done` gets the error text, empty on success; it runs on the writer thread.
  using Done = std::function<void(const std::string& error)>;

  FileWriter();
  ~FileWriter();  // writes everything still queued, then stops
  void write(std::filesystem::path path, std::string content, Done done);

 private:
  struct Job {
    std::filesystem::path path;
    std::string content;
    std::vector<Done> done;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin

#pragma once
// One background thread that writes files atomically, in order. When several writes of the
// same file are queued, only the newest is written: every state is complete, the last wins.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavrin {

class FileWriter {
 public:
  // `done` gets the error text, empty on success; it runs on the writer thread.
  using Done = std::function<void(const std::string& error)>;
  // Makes the content on the writer thread, when every write queued before it is on disk;
  // nothing leaves the file as it is. Whatever it throws is the write's error.
  using Produce = std::function<std::optional<std::string>()>;

  FileWriter();
  ~FileWriter();  // writes everything still queued, then stops
  void write(std::filesystem::path path, std::string content, Done done);
  void write(std::filesystem::path path, Produce produce, Done done);
  // Returns once every write queued so far is done (or has failed). Never call it from `done`
  // or `produce`.
  void flush();

 private:
  struct Job {
    std::filesystem::path path;
    Produce produce;
    std::vector<Done> done;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin

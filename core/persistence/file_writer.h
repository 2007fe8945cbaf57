#pragma once
// The one background thread that writes the program's files: store files, a project's data
// files (timeline.json, assets.json, storyboard.json, project.json) and the local-storage rows.
// Work runs in the order it was queued. A write's content is made on this thread by a lazy
// producer, so the app loop hands over what it holds and never serialises or waits for the
// disk. When a write of a target is queued while an older one still waits, the newer producer
// takes the older one's place: every state is complete, the last wins, and anything queued
// after the older write (a read) still sees it.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {

class FileWriter {
 public:
  // `done` gets the error text, empty on success; it runs on the writer thread.
  using Done = std::function<void(const std::string& error)>;
  // Makes the content on the writer thread, when every write queued before it is on disk;
  // nothing leaves the file as it is. Whatever it throws is the write's error.
  using Produce = std::function<std::optional<std::string>()>;
  // Work on the writer thread; whatever it throws is its error.
  using Work = std::function<void()>;

  FileWriter();
  ~FileWriter();  // does everything still queued, then stops
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Writes the file atomically (creating its folder), the content made by `produce`.
  void write(std::filesystem::path path, Produce produce, Done done = {});
  void write(std::filesystem::path path, std::string content, Done done = {});
  // Any other write of a target named by `key` (a database row): superseded like a file.
  void writeEntry(std::string key, Work work, Done done = {});
  // Runs `fn` once everything queued before it is done (a read that must see those writes).
  // Never superseded.
  void after(std::function<void()> fn);
  // Returns once everything queued so far is done (or has failed). Never call it from work
  // running on the writer thread.
  void flush();

 private:
  struct Job {
    std::string key;  // empty: never superseded
    Work work;
    std::vector<Done> done;
  };
  void queue(Job job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<Job> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace tavrin

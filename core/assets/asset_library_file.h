#pragma once
// A project's assets.json: read on the loop, written off it. The store is the only writer of
// these files. Writes go through one writer thread, so writes of one file never overlap, each
// replaces the file atomically, and when several wait only the newest is written. Reads wait
// for the writes asked for before them, so reopening a project sees its last change.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

#include "core/assets/asset_lists.h"
#include "core/persistence/file_writer.h"

namespace tavrin {

class ProjectFolders;

class AssetLibraryFile {
 public:
  static constexpr const char* kFileName = "assets.json";

  enum class State {
    missing,  // no file (or an empty one): an empty library that may be written
    read,
    damaged,  // unreadable or not a library: it must be left as it is
  };
  struct Contents {
    State state = State::missing;
    AssetLists lists;
    std::string problem;  // why a damaged file could not be used
  };

  explicit AssetLibraryFile(const ProjectFolders& folders);
  ~AssetLibraryFile();  // writes what is still queued
  AssetLibraryFile(const AssetLibraryFile&) = delete;
  AssetLibraryFile& operator=(const AssetLibraryFile&) = delete;

  // Throws Error for a project id that could leave the projects root.
  Contents read(const std::string& projectId);
  // Failures are logged ("Failed to auto-save assets:"); the state in memory stays.
  void writeLater(const std::string& projectId, const AssetLists& lists);
  // Returns once every write asked for so far is on disk (or has failed).
  void flush();

 private:
  const ProjectFolders& folders_;
  std::mutex mutex_;
  std::condition_variable idle_;
  size_t pending_ = 0;
  // Last, so that it goes first: its queued writes still report to the members above.
  FileWriter writer_;
};

}  // namespace tavrin

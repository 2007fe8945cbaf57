#pragma once
// A project's assets.json. The store is the only writer of these files; writes and reads go
// through the project folders' one writer thread, so writes of one file never overlap, each
// replaces the file atomically, when several wait only the newest is written, and a read sees
// every write asked for before it: reopening a project shows its last change.
#include <functional>
#include <string>

#include "core/assets/asset_lists.h"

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

  explicit AssetLibraryFile(const ProjectFolders& folders) : folders_(folders) {}

  // Reads on the writer thread after the writes asked for before; `done` runs there. Throws
  // Error for a project id that could leave the projects root.
  void readLater(const std::string& projectId, std::function<void(Contents)> done) const;
  // The same, waiting for the answer (never on the loop while a project opens).
  Contents read(const std::string& projectId) const;
  // The lists are copied now and written as text on the writer thread. Failures are logged
  // ("Failed to auto-save assets:"); the state in memory stays.
  void writeLater(const std::string& projectId, const AssetLists& lists) const;
  // Returns once every write asked for so far is on disk (or has failed).
  void flush() const;

 private:
  const ProjectFolders& folders_;
};

}  // namespace tavrin

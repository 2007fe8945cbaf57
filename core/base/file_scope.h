#pragma once
// The places on disk the UI may reach through /media, /upload and local-file reads: the
// projects root, the application data folders, the configured draft folder, and single files
// the user chose in a dialog. Symlinks are resolved before the check, so a link that leads
// out of a root is refused.
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

namespace tavrin {

class FileScope {
 public:
  void addRoot(const std::filesystem::path& root);
  void addFile(const std::filesystem::path& file);
  // True when the path (which need not exist yet) lies inside an allowed root or is an allowed
  // file. Relative paths and paths with ".." parts are always refused.
  bool allows(const std::filesystem::path& path) const;
  std::vector<std::filesystem::path> roots() const;

 private:
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> roots_;
  std::set<std::filesystem::path> files_;
};

}  // namespace tavrin

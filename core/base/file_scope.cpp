/*
 * Keeps the allowed roots and single files under a mutex and answers whether a path may be used.
 * allows() refuses relative paths and any ".." part by text alone, then checks the roots through
 * isInside and the files by comparing weakly canonical forms. Disk access works on copies of the
 * sets, outside the lock.
 */
#include "core/base/file_scope.h"

#include "core/base/paths.h"

namespace tavrin {
namespace fs = std::filesystem;

void FileScope::addRoot(const fs::path& root) {
  std::lock_guard lock(mutex_);
  roots_.insert(normalAbsolute(root));
}

void FileScope::addFile(const fs::path& file) {
  std::lock_guard lock(mutex_);
  files_.insert(normalAbsolute(file));
}

bool FileScope::allows(const fs::path& path) const {
  if (path.empty() || !path.is_absolute()) return false;
  for (const auto& part : path) {
    if (part == "..") return false;
  }
  std::set<fs::path> roots;
  std::set<fs::path> files;
  {
    std::lock_guard lock(mutex_);
    roots = roots_;
    files = files_;
  }
  // The disk is consulted outside the lock.
  for (const auto& root : roots) {
    if (isInside(path, root)) return true;
  }
  // With no chosen files there is nothing to compare, so weakly_canonical is skipped.
  if (files.empty()) return false;
  std::error_code ec;
  const fs::path canonical = fs::weakly_canonical(path, ec);
  if (ec) return false;
  for (const auto& file : files) {
    std::error_code fileEc;
    const fs::path allowed = fs::weakly_canonical(file, fileEc);
    // A chosen file whose canonical form cannot be computed is skipped instead of failing the
    // whole check.
    if (!fileEc && allowed == canonical) return true;
  }
  return false;
}

std::vector<fs::path> FileScope::roots() const {
  std::lock_guard lock(mutex_);
  return {roots_.begin(), roots_.end()};
}

}  // namespace tavrin

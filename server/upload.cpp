#include "server/upload.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>

#include "core/base/error.h"
#include "server/url_codec.h"

namespace tavrin {

namespace fs = std::filesystem;

std::optional<std::string> safeUploadName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return std::nullopt;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return std::nullopt;
  }
  if (!isValidUtf8(name)) return std::nullopt;
  return std::string(name);
}

std::string numberedName(const std::string& name, int n) {
  if (n == 0) return name;
  const fs::path p(name);
  return p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string();
}

namespace {

// Renames without replacing: true when done, false when the target exists.
bool renameNoReplace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) {
    throw Error("Cannot store the upload: " + std::string(std::strerror(errno)));
  }
  // Filesystems without RENAME_NOREPLACE: a hard link fails the same way on an existing name.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  throw Error("Cannot store the upload: " + std::string(std::strerror(errno)));
}

}  // namespace

fs::path placeUpload(const fs::path& temp, const fs::path& dir, const std::string& name) {
  for (int n = 0; n < 10000; ++n) {
    const fs::path target = dir / numberedName(name, n);
    if (renameNoReplace(temp, target)) return target;
  }
  throw Error("Cannot store the upload: too many files named " + name);
}

}  // namespace tavrin

/*
 * Places files in a folder under a name no other file holds. Bytes or a copied file first go into
 * a hidden, flushed temporary file inside the target folder. claimName then renames it to the bare
 * name or the next numbered one, using a rename that refuses an existing target, and syncs the
 * folder after success. Any failure removes the temporary file and throws Error carrying the errno
 * text.
 */
#include "core/base/file_placement.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "core/base/atomic_file.h"
#include "core/base/error.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Numbered candidates 0 to 9999 are tried before giving up.
constexpr int kMaxNumbered = 10000;


[[noreturn]] void failPlace(const std::string& name, int err) {
  throw Error("Cannot save " + name + ": " + errnoText(err));
}

enum class Claim { placed, taken, otherDevice };

// Renames without replacing what is there.
Claim renameNoReplace(const fs::path& from, const fs::path& to, const std::string& name) {
  // RENAME_NOREPLACE makes the existence check and the rename one step, so two savers racing for
  // "a.png" cannot both take it.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return Claim::placed;
  if (errno == EEXIST) return Claim::taken;
  if (errno == EXDEV) return Claim::otherDevice;
  // EINVAL or ENOSYS means the flag or call is unsupported and the link fallback is tried; any
  // other error is final.
  if (errno != EINVAL && errno != ENOSYS) failPlace(name, errno);
  // File systems without RENAME_NOREPLACE: a hard link refuses an existing name the same way.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return Claim::placed;
  }
  if (errno == EEXIST) return Claim::taken;
  if (errno == EXDEV) return Claim::otherDevice;
  failPlace(name, errno);
}

// A new empty temporary file in dir, hidden from listings of media; returns its path and fd.
std::pair<fs::path, int> makeTemp(const fs::path& dir, const std::string& name) {
  // mkostemps replaces the six X's; the suffix length 5 keeps ".part" intact, and the leading dot
  // hides the file from listings.
  std::string temp = (dir / ".tavrin-XXXXXX.part").string();
  const int fd = ::mkostemps(temp.data(), 5, O_CLOEXEC);
  if (fd < 0) failPlace(name, errno);
  // mkostemps creates the file with mode 0600; widening it to 0644 lets the placed file be read
  // like any other.
  if (::fchmod(fd, 0644) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    failPlace(name, err);
  }
  return {temp, fd};
}

// Gives a finished file in dir its name; the temporary file is removed when that fails.
fs::path claimName(const fs::path& temp, const fs::path& dir, const std::string& name) {
  try {
    // Tries the name, then "stem (1).ext" and so on; a taken name just moves on to the next
    // number.
    for (int n = 0; n < kMaxNumbered; ++n) {
      const fs::path target = dir / numberedFileName(name, n);
      switch (renameNoReplace(temp, target, name)) {
        case Claim::placed:
          syncFolder(dir);
          return target;
        case Claim::taken:
          continue;
        case Claim::otherDevice:
          failPlace(name, EXDEV);  // temp lives in dir: cannot happen
      }
    }
    throw Error("Cannot save " + name + ": too many files with that name");
  } catch (...) {
    ::unlink(temp.c_str());
    // Any throw, the too-many-names Error included, removes the temporary file before it
    // propagates.
    throw;
  }
}

// Copies a file into a flushed temporary file in dir.
fs::path copyIntoFolder(const fs::path& source, const fs::path& dir, const std::string& name) {
  auto [temp, fd] = makeTemp(dir, name);
  const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  // A failed open is recorded like a read error, so the temporary file is still closed and removed
  // below.
  int err = in < 0 ? errno : 0;
  char buf[1 << 16];
  while (err == 0) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      // A read interrupted by a signal is retried instead of counting as a failure.
      if (errno == EINTR) continue;
      err = errno;
    } else if (!writeAll(fd, std::string_view(buf, static_cast<size_t>(n)))) {
      err = errno;
    }
  }
  if (in >= 0) ::close(in);
  // The data is flushed before the rename, so the placed name never points at unflushed data.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  // A close error also counts, but it never replaces an earlier error.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    failPlace(name, err);
  }
  return temp;
}

}  // namespace

std::string numberedFileName(const std::string& name, int n) {
  // Example: "clip.mp4" with n 2 gives "clip (2).mp4"; a name without an extension just gets "
  // (2)" appended.
  if (n == 0) return name;
  const fs::path p(name);
  return p.stem().string() + " (" + std::to_string(n) + ")" + p.extension().string();
}

fs::path writeWithoutReplacing(const fs::path& dir, const std::string& name, std::string_view bytes) {
  auto [temp, fd] = makeTemp(dir, name);
  int err = 0;
  // errno is taken right after the failing call, before close can change it.
  if (!writeAll(fd, bytes) || ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ::unlink(temp.c_str());
    failPlace(name, err);
  }
  return claimName(temp, dir, name);
}

fs::path moveWithoutReplacing(const fs::path& source, const fs::path& dir, const std::string& name) {
  for (int n = 0; n < kMaxNumbered; ++n) {
    const fs::path target = dir / numberedFileName(name, n);
    switch (renameNoReplace(source, target, name)) {
      case Claim::placed:
        syncFolder(dir);
        return target;
      case Claim::taken:
        continue;
      // A rename cannot cross file systems, so the source is copied into a temporary file in dir
      // and claimed from the bare name again. The source is removed only after placing, and a
      // failed removal is ignored.
      case Claim::otherDevice: {
        const fs::path placed = claimName(copyIntoFolder(source, dir, name), dir, name);
        std::error_code ec;
        fs::remove(source, ec);
        return placed;
      }
    }
  }
  throw Error("Cannot save " + name + ": too many files with that name");
}

}  // namespace tavrin

/*
 * Writes files through a temporary sibling that is renamed over the target only once complete.
 * open() creates it with the target's permission bits. write() gathers small pieces in a 1 MiB
 * buffer and sends large ones straight to disk. commit() flushes, renames and syncs the folder.
 * The destructor closes and removes any temporary file still left, so a drop or failure before the
 * rename leaves the target untouched; each failure throws with the target's path.
 */
#include "core/base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/base/error.h"

namespace tavrin {
namespace fs = std::filesystem;
namespace {


[[noreturn]] void failWrite(const fs::path& path, int err) {
  throw Error("Cannot write " + path.string() + ": " + errnoText(err));
}

}  // namespace

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // A write may take fewer bytes than asked, so the loop sends the rest; a write broken by a
    // signal is retried.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void syncFolder(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened is skipped without an error.
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

constexpr uint64_t kWritebackStep = 4u << 20;
constexpr size_t kBufferSize = 1u << 20;

}  // namespace

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {}

AtomicFile::~AtomicFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temp_.empty()) ::unlink(temp_.c_str());
}

void AtomicFile::fail(int err) const { failWrite(target_, err); }

void AtomicFile::open() {
  if (fd_ >= 0) return;
  mode_t mode = 0644;
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    mode = st.st_mode & 07777;
  }
  std::string temp = target_.string() + ".tmp-XXXXXX";
  // mkostemp replaces the six X's with a unique suffix and creates the file readable only by its
  // owner, hence the fchmod below.
  fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) fail(errno);
  temp_ = std::move(temp);
  if (::fchmod(fd_, mode) != 0) fail(errno);
}

void AtomicFile::write(std::string_view bytes) {
  open();
  // With 900 KiB gathered, a 200 KiB piece does not fit: the 900 KiB go out and the 200 KiB start
  // a new buffer. A 2 MiB piece would go straight to disk.
  if (buffer_.size() + bytes.size() <= kBufferSize) {
    buffer_.append(bytes);
    return;
  }
  flushBuffer();
  if (bytes.size() >= kBufferSize) writeOut(bytes);
  else buffer_.append(bytes);
}

void AtomicFile::commit() {
  open();
  flushBuffer();
  // A crash after the rename must not leave a short file under the final name.
  if (::fsync(fd_) != 0) fail(errno);
  // fd_ is cleared before close and temp_ only after the rename, so on any failure here the
  // destructor still removes the temporary file and never closes twice.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) fail(errno);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) fail(errno);
  temp_.clear();
  syncFolder(target_.has_parent_path() ? target_.parent_path() : fs::path("."));
}

void AtomicFile::flushBuffer() {
  if (buffer_.empty()) return;
  writeOut(buffer_);
  buffer_.clear();
}

void AtomicFile::writeOut(std::string_view bytes) {
  if (!writeAll(fd_, bytes)) fail(errno);
  written_ += bytes.size();
  // Start the disk writing while the rest still arrives, so the flush at the end has little
  // left to wait for. Only a hint: a system that cannot do it just flushes it all at the end.
  if (written_ - flushedFrom_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(flushedFrom_), static_cast<off_t>(written_ - flushedFrom_),
                      SYNC_FILE_RANGE_WRITE);
    // flushedFrom_ marks where the next hint starts: after 4 MiB written, bytes 0 to 4 MiB are
    // hinted and the next range begins at 4 MiB.
    flushedFrom_ = written_;
  }
}

void writeFileAtomic(const fs::path& path, std::string_view bytes) {
  AtomicFile file(path);
  file.write(bytes);
  file.commit();
}

std::string readFile(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw Error("Cannot read " + path.string() + ": " + errnoText(errno));
  std::string bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      bytes.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      throw Error("Cannot read " + path.string() + ": " + errnoText(err));
    }
  }
  ::close(fd);
  return bytes;
}

}  // namespace tavrin

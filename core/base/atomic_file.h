#pragma once
// Every file the program writes goes through here: a temporary file in the same folder,
// flushed to disk, renamed over the old one, and the folder's entry flushed too. A crash
// mid-write never leaves a half file, and a crash after the write never loses the new name.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

// A file written in pieces (a download) that appears under its name only once complete.
// Dropped before commit(), it removes what was written and leaves the old file as it was.
// Failures throw Error("Cannot write <path>: <reason>").
class AtomicFile {
 public:
  explicit AtomicFile(std::filesystem::path target);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file; write() and commit() do it when it has not happened yet. A
  // replaced file keeps its permissions; a new one gets the usual rw-r--r--.
  void open();
  // Small pieces are gathered so the disk sees large writes.
  void write(std::string_view bytes);
  // Flushes, renames over the target and flushes the folder.
  void commit();

 private:
  void flushBuffer();
  void writeOut(std::string_view bytes);
  [[noreturn]] void fail(int err) const;

  std::filesystem::path target_;
  std::string temp_;
  int fd_ = -1;
  std::string buffer_;
  uint64_t written_ = 0;
  uint64_t flushedFrom_ = 0;
};

// Throws Error with the reason when the file cannot be written; the old file stays as it was.
void writeFileAtomic(const std::filesystem::path& path, std::string_view bytes);

// Writes every byte to an open file, going on after interrupted writes; false with errno set
// when the system refuses.
bool writeAll(int fd, std::string_view bytes);

// Flushes a folder's entries (a rename into it) to disk; file systems that refuse are ignored.
void syncFolder(const std::filesystem::path& dir);

// Throws Error when the file cannot be read.
std::string readFile(const std::filesystem::path& path);

}  // namespace tavrin

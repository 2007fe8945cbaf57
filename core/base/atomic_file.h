#pragma once
// Every file the program writes goes through here: a temporary file in the same folder,
// flushed to disk, then renamed over the old one. A crash mid-write never leaves a half file.
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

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

#pragma once
// The crash log of the interface: six labelled lines, written to
// crash_logs/crash-log-<stamp>.txt in the local application data folder.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin {

struct CrashReport {
  std::string error;
  std::string stack;
  std::string componentStack;
  std::string userAgent;
  std::string platform;
};

// "2025-03-01T08:05:09.123Z"
std::string isoTimeUtc(int64_t ms);
// The ISO time with every ":" and "." replaced by "-".
std::string crashStamp(int64_t ms);
std::string crashLogText(const CrashReport& report, int64_t ms);
// Writes `text` as crash-log-<stamp>.txt into `folder` (created when missing); returns the
// file name. Throws Error when it cannot be written.
std::string writeCrashLogFile(const std::filesystem::path& folder, const std::string& text,
                              int64_t ms);

}  // namespace tavrin

/*
 * Builds a crash report's text with a UTC Timestamp line and writes it atomically into a folder,
 * under a file name derived from a millisecond time.
 */
#include "shell/crash_log.h"

#include <fmt/format.h>

#include <ctime>

#include "core/base/atomic_file.h"
#include "core/base/error.h"

namespace tavrin {

std::string isoTimeUtc(int64_t ms) {
  // Whole seconds go to gmtime_r and the remainder ms % 1000 fills the three-digit fraction, e.g.
  // 1500 ms gives second 1 and .500.
  const std::time_t secs = ms / 1000;
  std::tm tm{};
  gmtime_r(&secs, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900,
                     tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::string crashStamp(int64_t ms) {
  std::string s = isoTimeUtc(ms);
  // Makes the time usable in a file name: 08:05:09.123 becomes 08-05-09-123.
  for (char& c : s)
    if (c == ':' || c == '.') c = '-';
  return s;
}

std::string crashLogText(const CrashReport& r, int64_t ms) {
  return fmt::format(
      "Timestamp: {}\nError: {}\nStack: {}\nComponent Stack: {}\nUser Agent: {}\nPlatform: {}\n",
      isoTimeUtc(ms), r.error, r.stack, r.componentStack, r.userAgent, r.platform);
}

std::string writeCrashLogFile(const std::filesystem::path& folder, const std::string& text,
                              int64_t ms) {
  std::error_code ec;
  // The error_code overload reports failure instead of throwing, and an existing folder is not an
  // error.
  std::filesystem::create_directories(folder, ec);
  if (ec) throw Error(fmt::format("cannot create {}: {}", folder.string(), ec.message()));
  const std::string name = "crash-log-" + crashStamp(ms) + ".txt";
  writeFileAtomic(folder / name, text);
  return name;
}

}  // namespace tavrin

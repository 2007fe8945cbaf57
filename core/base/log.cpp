/*
 * Process-wide logging. Each line goes to an optional rotating file, and lines above debug also go
 * to stderr, to a bounded ring of recent lines and to registered listeners. All shared state sits
 * in one State behind a mutex. Loggers and listeners are copied out under the lock and used after
 * it is released, so slow output or a listener that logs does not hold up or deadlock other
 * threads.
 */
#include "core/base/log.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "core/base/clock.h"
#include "core/base/utf8.h"

namespace tavrin::log {
namespace {

using Listener = std::function<void(const Line&)>;

struct State {
  std::mutex mutex;
  std::deque<Line> ring;
  // Number of lines kept for recent(); 0 disables the ring, and a smaller value set by init()
  // drops the oldest lines at once.
  size_t ringSize = 2000;
  // Listeners are held by shared_ptr, so a snapshot copies pointers rather than functions, and a
  // listener removed during delivery stays alive until its call ends.
  std::map<ListenerId, std::shared_ptr<Listener>> listeners;
  ListenerId next = 1;
  std::shared_ptr<spdlog::logger> logger;
  std::shared_ptr<spdlog::logger> file;  // null until openFile()
};

// The file rotates at 5 MiB, and three files are kept.
constexpr size_t kLogFileBytes = 5u << 20;
constexpr size_t kLogFilesKept = 3;

// Created on first use, so writing before init() works; never destroyed, so threads still
// running while statics are torn down can log.
State& state() {
  static State* s = [] {
    auto* st = new State;
    st->logger = std::make_shared<spdlog::logger>(
        "tavrin", std::make_shared<spdlog::sinks::stderr_sink_mt>());
    st->logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
    st->logger->set_level(spdlog::level::debug);
    // Warnings and errors are flushed at once; lower levels may wait in the buffer.
    st->logger->flush_on(spdlog::level::warn);
    return st;
  }();
  return *s;
}

// Set while this thread is calling listeners: a listener that logs still writes its line, but
// is not called again for it (no endless recursion).
thread_local bool tNotifying = false;

spdlog::level::level_enum toSpdlog(Level level) {
  switch (level) {
    case Level::debug:
      return spdlog::level::debug;
    case Level::info:
      return spdlog::level::info;
    case Level::warn:
      return spdlog::level::warn;
    case Level::error:
      return spdlog::level::err;
  }
  // Reached only for a value outside the enum.
  return spdlog::level::info;
}

void trim(State& s) {
  while (s.ring.size() > s.ringSize) s.ring.pop_front();
}

}  // namespace

void init(size_t ringSize) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.ringSize = ringSize;
  trim(s);
}

void openFile(const std::filesystem::path& file) {
  auto logger = std::make_shared<spdlog::logger>(
      "tavrin-file", std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file.string(), kLogFileBytes,
                                                                            kLogFilesKept));
  logger->set_pattern("%Y-%m-%d %H:%M:%S.%e %v");
  logger->set_level(spdlog::level::debug);
  logger->flush_on(spdlog::level::warn);
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A second call replaces the previous file logger.
  s.file = std::move(logger);
}

void closeFile() {
  State& s = state();
  std::shared_ptr<spdlog::logger> file;
  {
    std::lock_guard lock(s.mutex);
    file = std::move(s.file);
  }
  // The flush happens after the unlock, so a slow disk does not hold up other writers.
  if (file) file->flush();
}

void write(Level level, const std::string& text) {
  State& s = state();
  Line line{level, Clock::system().nowMs(), text};
  std::shared_ptr<spdlog::logger> file;
  {
    std::lock_guard lock(s.mutex);
    file = s.file;
  }
  if (file) file->log(toSpdlog(level), "{} {}", levelName(level), text);
  // Debug lines reach only the file; returning here keeps them off stderr, the ring and the
  // listeners.
  if (level == Level::debug) return;
  s.logger->log(toSpdlog(level), "{} {}", levelName(level), text);

  std::vector<std::shared_ptr<Listener>> listeners;
  {
    std::lock_guard lock(s.mutex);
    if (s.ringSize > 0) {
      s.ring.push_back(line);
      trim(s);
    }
    // A listener that logs on this thread still adds its line to the ring, but gets no listener
    // calls for it.
    if (!tNotifying) {
      listeners.reserve(s.listeners.size());
      for (auto& [id, fn] : s.listeners) listeners.push_back(fn);
    }
  }
  if (listeners.empty()) return;

  // Outside the lock: listeners may log, add or remove listeners, or read recent().
  tNotifying = true;
  for (auto& fn : listeners) {
    try {
      (*fn)(line);
    } catch (...) {
      // A failing listener must not break logging for the others.
    }
  }
  tNotifying = false;
}

void longText(const std::string& label, std::string_view text, size_t headChars) {
  const std::string_view head = utf8Head(text, headChars);
  // The info line gives the size in bytes and the head from utf8Head, followed by "..." only when
  // the head is shorter than the text.
  info(fmt::format("{}: {} bytes, starts: {}{}", label, text.size(), head, head.size() < text.size() ? "..." : ""));
  // The whole text is copied only when a file will take it.
  bool toFile = false;
  {
    State& s = state();
    std::lock_guard lock(s.mutex);
    toFile = s.file != nullptr;
  }
  // The full text goes out at debug level, which write() sends only to the file.
  if (toFile) debug(fmt::format("{}: {}", label, text));
}

std::vector<Line> recent(size_t max) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  const size_t n = std::min(max, s.ring.size());
  // Example: with 2000 lines in the ring and max 50, the newest 50 are returned, oldest first; a
  // max above the ring size returns the whole ring.
  return std::vector<Line>(s.ring.end() - static_cast<std::ptrdiff_t>(n), s.ring.end());
}

void clearRecent() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.ring.clear();
}

ListenerId addListener(std::function<void(const Line&)> fn) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  ListenerId id = s.next++;
  s.listeners.emplace(id, std::make_shared<Listener>(std::move(fn)));
  return id;
}

void removeListener(ListenerId id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.listeners.erase(id);
}

const char* levelName(Level level) {
  switch (level) {
    case Level::debug:
      return "debug";
    case Level::info:
      return "info";
    case Level::warn:
      return "warn";
    case Level::error:
      return "error";
  }
  return "info";
}

}  // namespace tavrin::log

#pragma once
// Tagged logging. Lines start with the component's bracketed tag ("[ComfyUIProvider] ...");
// recent lines stay in a ring buffer for the developer console, and listeners (the bridge)
// receive every line as it is written.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::log {

enum class Level { debug, info, warn, error };

struct Line {
  Level level;
  int64_t timeMs;
  std::string text;
};

// Sets up the process logger: standard error plus the ring buffer of `ringSize` lines.
void init(size_t ringSize = 2000);

void write(Level level, const std::string& text);
inline void debug(const std::string& t) { write(Level::debug, t); }
inline void info(const std::string& t) { write(Level::info, t); }
inline void warn(const std::string& t) { write(Level::warn, t); }
inline void error(const std::string& t) { write(Level::error, t); }

// The newest lines, oldest first.
std::vector<Line> recent(size_t max = SIZE_MAX);
void clearRecent();

using ListenerId = uint64_t;
ListenerId addListener(std::function<void(const Line&)> fn);
void removeListener(ListenerId id);

const char* levelName(Level level);

}  // namespace tavrin::log

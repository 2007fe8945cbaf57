#pragma once
// Tagged logging. Lines start with the component's bracketed tag ("[ComfyUIProvider] ...").
// Lines at info and above go to standard error, the log file, a ring buffer for the developer
// console and the listeners (the bridge, which sends them to every connection). Debug lines
// carry whole texts (request bodies, model answers, graphs): they go to the log file only.
#include <spdlog/spdlog.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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
// From now on every line, debug included, is also written to `file` (its folder is created;
// past 5 MB it is rotated, three files kept). Opening another file closes the previous one.
void openFile(const std::filesystem::path& file);
void closeFile();

void write(Level level, const std::string& text);
inline void debug(const std::string& t) { write(Level::debug, t); }
inline void info(const std::string& t) { write(Level::info, t); }
inline void warn(const std::string& t) { write(Level::warn, t); }
inline void error(const std::string& t) { write(Level::error, t); }

// A long text such as a request body or a model answer: "<label>: N bytes, starts: <head>" at
// info (the first `headChars` characters, whole ones), the whole text at debug.
void longText(const std::string& label, std::string_view text, size_t headChars = 200);

// The newest lines, oldest first.
std::vector<Line> recent(size_t max = SIZE_MAX);
void clearRecent();

using ListenerId = uint64_t;
ListenerId addListener(std::function<void(const Line&)> fn);
void removeListener(ListenerId id);

const char* levelName(Level level);

}  // namespace tavrin::log

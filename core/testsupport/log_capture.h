#pragma once
// Whether the program logged a line, for tests that check what a failure reports.
#include <string>

#include "core/base/log.h"

namespace tavrin::test {

// True when a recent log line contains `needle` (at `level`, when given).
inline bool logged(const std::string& needle) {
  for (const auto& l : log::recent())
    if (l.text.find(needle) != std::string::npos) return true;
  return false;
}

inline bool logged(log::Level level, const std::string& needle) {
  for (const auto& l : log::recent())
    if (l.level == level && l.text.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace tavrin::test

#pragma once
// A fresh folder for one test, removed afterwards.
#include <chrono>
#include <filesystem>
#include <functional>

namespace tavrin::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

 private:
  std::filesystem::path path_;
};

// Polls cond every few milliseconds until it is true or the deadline passes.
bool waitUntil(const std::function<bool()>& cond,
               std::chrono::milliseconds deadline = std::chrono::seconds(5));

}  // namespace tavrin::test

#pragma once
// The application's folders and their overrides: --data-dir / TAVRIN_DATA_DIR,
// --documents-dir / TAVRIN_DOCUMENTS_DIR, otherwise the XDG defaults.
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin {

inline constexpr const char* kAppIdentifier = "studio.tavrin.app";

struct AppPaths {
  std::filesystem::path dataDir;       // store files, database, key file
  std::filesystem::path localDataDir;  // crash logs
  std::filesystem::path documentsDir;  // projects root lives under it
  std::filesystem::path desktopDir;    // "save error log to desktop"

  struct Overrides {
    std::optional<std::filesystem::path> dataDir;
    std::optional<std::filesystem::path> documentsDir;
  };
  // Command-line overrides win over the environment, which wins over the defaults.
  static AppPaths resolve(const Overrides& overrides = {});
};

// Lexically normal absolute form (no "." or ".." parts), without touching the disk.
std::filesystem::path normalAbsolute(const std::filesystem::path& p);

// True when `path` lies inside `root` after resolving symlinks of the existing part of both.
bool isInside(const std::filesystem::path& path, const std::filesystem::path& root);

}  // namespace tavrin

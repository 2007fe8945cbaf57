#include "core/assets/asset_library_file.h"

#include <fmt/format.h>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/project/project_folders.h"

namespace tavrin {

namespace fs = std::filesystem;

AssetLibraryFile::AssetLibraryFile(const ProjectFolders& folders) : folders_(folders) {}

AssetLibraryFile::~AssetLibraryFile() = default;

AssetLibraryFile::Contents AssetLibraryFile::read(const std::string& projectId) {
  const fs::path file = folders_.projectFolder(projectId) / "data" / kFileName;
  flush();
  Contents out;
  try {
    std::error_code ec;
    const bool exists = fs::exists(file, ec);
    if (ec) throw Error(ec.message());
    if (!exists) return out;
    const std::string text = readFile(file);
    // An empty file holds nothing that could be lost.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
    out.lists = AssetLists::fromJson(json::parse(text));
    out.state = State::read;
  } catch (const std::exception& e) {
    out = Contents{State::damaged, AssetLists{}, e.what()};
  }
  return out;
}

void AssetLibraryFile::writeLater(const std::string& projectId, const AssetLists& lists) {
  fs::path file;
  try {
    file = folders_.projectFolder(projectId) / "data" / kFileName;
  } catch (const std::exception& e) {
    log::error(std::string("Failed to auto-save assets: ") + e.what());
    return;
  }
  {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  // Every write's callback runs exactly once, also when a newer write of the file replaced it.
  writer_.write(file, lists.toJson().dump(2), [this, projectId](const std::string& error) {
    if (!error.empty())
      log::error(fmt::format("Failed to auto-save assets: project {}: {}", projectId, error));
    std::lock_guard lock(mutex_);
    if (--pending_ == 0) idle_.notify_all();
  });
}

void AssetLibraryFile::flush() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return pending_ == 0; });
}

}  // namespace tavrin

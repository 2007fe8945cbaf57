/*
 * Turns a project's assets.json, as the project folders read it, into library contents, and hands
 * writes of the lists to the folders' writer. Reads come either at once or as a callback, and both
 * pass the raw data file through libraryOf. libraryOf maps a missing file, a damaged file and a
 * parse failure onto the three states. Writes turn the lists into JSON only when the writer thread
 * runs them, and flush waits for the writes already queued.
 */
#include "core/assets/asset_library_file.h"

#include <fmt/format.h>

#include <future>

#include "core/base/log.h"
#include "core/project/project_folders.h"

namespace tavrin {

namespace {

// A parse error from fromJson becomes damaged with its message, so a file that is not a library is
// never taken for an empty one.
AssetLibraryFile::Contents libraryOf(ProjectFolders::DataFile file) {
  using DataState = ProjectFolders::DataFile::State;
  if (file.state == DataState::missing) return {};
  if (file.state == DataState::damaged)
    return {AssetLibraryFile::State::damaged, AssetLists{}, std::move(file.problem)};
  try {
    return {AssetLibraryFile::State::read, AssetLists::fromJson(file.value), {}};
  } catch (const std::exception& e) {
    return {AssetLibraryFile::State::damaged, AssetLists{}, e.what()};
  }
}

}  // namespace

void AssetLibraryFile::readLater(const std::string& projectId, std::function<void(Contents)> done) const {
  folders_.readProjectDataFileLater(projectId, kFileName, [done = std::move(done)](ProjectFolders::DataFile file) {
    done(libraryOf(std::move(file)));
  });
}

AssetLibraryFile::Contents AssetLibraryFile::read(const std::string& projectId) const {
  return libraryOf(folders_.readProjectDataFileNow(projectId, kFileName));
}

void AssetLibraryFile::writeLater(const std::string& projectId, const AssetLists& lists) const {
  try {
    // An id the folders reject throws here and is logged, and then nothing is queued.
    folders_.projectFolder(projectId);
  } catch (const std::exception& e) {
    log::error(std::string("Failed to auto-save assets: ") + e.what());
    return;
  }
  folders_.writeProjectDataFileLater(projectId, kFileName, [lists]() { return lists.toJson(); },
                                     [projectId](const std::string& error) {
                                       if (!error.empty())
                                         log::error(fmt::format("Failed to auto-save assets: project {}: {}",
                                                                projectId, error));
                                     });
}

void AssetLibraryFile::flush() const { folders_.flushWrites(); }

}  // namespace tavrin

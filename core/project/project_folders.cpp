/*
 * Lays out each project's folders under the documents directory, saves media files into one asset
 * folder per kind, and reads and writes JSON data files in the project's data folder. Every
 * project id and file name passes isBareFileName before it becomes part of a path. The methods
 * ending in Later hand their work to the one FileWriter this object owns. readProjectDataFileLater
 * places its read behind that work through after, and readProjectDataFileNow blocks on a promise
 * until that read has run.
 */
#include "core/project/project_folders.h"

#include <fmt/format.h>

#include <cctype>
#include <future>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/error.h"
#include "core/base/file_placement.h"
#include "core/base/log.h"
#include "core/base/uuid.h"
#include "core/persistence/file_writer.h"

namespace tavrin {

namespace fs = std::filesystem;

// The return after the switch covers a value outside the three enumerators.
const char* mediaKindText(MediaKind kind) {
  switch (kind) {
    case MediaKind::image: return "image";
    case MediaKind::video: return "video";
    case MediaKind::audio: return "audio";
  }
  return "image";
}

ProjectFolders::ProjectFolders(fs::path documentsDir)
    : documentsDir_(std::move(documentsDir)), writer_(std::make_unique<FileWriter>()) {}

ProjectFolders::~ProjectFolders() = default;

fs::path ProjectFolders::projectsRoot() const { return documentsDir_ / "VantoraCreator" / "Projects"; }

fs::path ProjectFolders::projectFolder(const std::string& projectId) const {
  // Project ids name folders: never let one climb out of the projects root.
  if (projectId.empty() || !isBareFileName(projectId))
    throw Error("Invalid project id: " + projectId);
  return projectsRoot() / projectId;
}

fs::path ProjectFolders::mediaFolder(const std::string& projectId, MediaKind kind) const {
  // Any kind other than image or video maps to Audios, the same fallback that saveMediaFile uses
  // when it picks the extension.
  const char* sub = kind == MediaKind::image ? "Images" : kind == MediaKind::video ? "Videos" : "Audios";
  return projectFolder(projectId) / "Assets" / sub;
}

// create_directories also makes the missing project and Assets folders above each media folder.
// Any failure, including an invalid id thrown by projectFolder, is logged once and rethrown as
// Error with the same message.
void ProjectFolders::ensureProjectFolders(const std::string& projectId) const {
  try {
    for (auto kind : {MediaKind::image, MediaKind::video, MediaKind::audio}) {
      std::error_code ec;
      fs::create_directories(mediaFolder(projectId, kind), ec);
      if (ec) throw Error(fmt::format("cannot create {}: {}", mediaFolder(projectId, kind).string(), ec.message()));
    }
  } catch (const std::exception& e) {
    log::error(std::string("Failed to ensure project structure: ") + e.what());
    throw Error(e.what());
  }
}

// The name is the current time in milliseconds plus eight random bytes, each reduced mod 36 to a
// digit or lowercase letter; for example byte 200 gives 200 % 36 = 20, which is the letter k.
std::string generatedMediaName(const std::string& extension) {
  static const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string random;
  for (unsigned char b : randomBytes(8)) random += digits[b % 36];
  return fmt::format("{}-{}.{}", Clock::system().nowMs(), random, extension);
}

// Rejects empty and dot names, any name containing '..' anywhere (so a..b too), control
// characters, DEL, and slash, backslash and colon, so the name can only address an entry directly
// inside its folder.
bool isBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

fs::path ProjectFolders::saveMediaFile(const std::string& projectId, std::string_view bytes,
                                       MediaKind kind, const std::optional<std::string>& fileName) const {
  try {
    // Only a given name is checked; when none is given, one is generated with an extension chosen
    // by kind: png, mp4, or otherwise mp3.
    if (fileName && !isBareFileName(*fileName)) throw Error("Invalid file name: " + *fileName);
    ensureProjectFolders(projectId);
    const char* ext = kind == MediaKind::image ? "png" : kind == MediaKind::video ? "mp4" : "mp3";
    return writeWithoutReplacing(mediaFolder(projectId, kind), fileName ? *fileName : generatedMediaName(ext),
                                 bytes);
  } catch (const std::exception& e) {
    log::error(std::string("Failed to save asset: ") + e.what());
    throw Error(e.what());
  }
}

// Writes at once: the JSON is indented by two spaces and written atomically, and unlike the media
// path, any failure is logged and reported as false instead of thrown.
bool ProjectFolders::writeProjectDataFile(const std::string& projectId, const std::string& fileName,
                                          const nlohmann::json& value) const {
  try {
    if (!isBareFileName(fileName)) throw Error("Invalid file name: " + fileName);
    const fs::path dir = projectFolder(projectId) / "data";
    fs::create_directories(dir);
    writeFileAtomic(dir / fileName, value.dump(2));
    return true;
  } catch (const std::exception& e) {
    log::error(fmt::format("Failed to save {} for project {}: {}", fileName, projectId, e.what()));
    return false;
  }
}

// Only checks the name and builds the path for the Later writers; an invalid name or id is logged
// and yields nullopt, and those writers then drop the write without telling the caller.
std::optional<fs::path> ProjectFolders::dataFileToWrite(const std::string& projectId,
                                                        const std::string& fileName) const {
  try {
    if (!isBareFileName(fileName)) throw Error("Invalid file name: " + fileName);
    return projectFolder(projectId) / "data" / fileName;
  } catch (const std::exception& e) {
    log::error(fmt::format("Failed to save {} for project {}: {}", fileName, projectId, e.what()));
    return std::nullopt;
  }
}

namespace {

// What the file holds now: missing (or empty), read, or damaged with the reason.
ProjectFolders::DataFile readDataFile(const fs::path& path) {
  // Starts as the default DataFile, which a missing or blank file returns unchanged; any error
  // from exists, reading or parsing replaces it with damaged, a null value and the exception text.
  ProjectFolders::DataFile out;
  try {
    std::error_code ec;
    const bool exists = fs::exists(path, ec);
    if (ec) throw Error(ec.message());
    if (!exists) return out;
    const std::string text = readFile(path);
    // An empty file holds nothing that could be lost.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
    out.value = nlohmann::json::parse(text);
    out.state = ProjectFolders::DataFile::State::read;
  } catch (const std::exception& e) {
    out = {ProjectFolders::DataFile::State::damaged, nullptr, e.what()};
  }
  return out;
}

// The default completion callback: an empty error string means success and logs nothing.
FileWriter::Done logFailure(const std::string& fileName, const std::string& projectId) {
  return [fileName, projectId](const std::string& error) {
    if (!error.empty())
      log::error(fmt::format("Failed to save {} for project {}: {}", fileName, projectId, error));
  };
}

}  // namespace

void ProjectFolders::writeProjectDataFileLater(const std::string& projectId,
                                               const std::string& fileName,
                                               const nlohmann::json& value) const {
  // The JSON is serialised here, at the call, so later changes to value cannot alter what is
  // written.
  if (auto path = dataFileToWrite(projectId, fileName))
    writer_->write(std::move(*path), value.dump(2), logFailure(fileName, projectId));
}

// make is called inside the produce lambda, not at this call, and a caller's done replaces the
// default logging callback when it is set.
void ProjectFolders::writeProjectDataFileLater(const std::string& projectId, const std::string& fileName,
                                               MakeValue make,
                                               std::function<void(const std::string& error)> done) const {
  auto path = dataFileToWrite(projectId, fileName);
  if (!path) return;
  FileWriter::Produce produce = [make = std::move(make)]() -> std::optional<std::string> {
    return make().dump(2);
  };
  writer_->write(std::move(*path), std::move(produce), done ? std::move(done) : logFailure(fileName, projectId));
}

// The produce step reads the file as it is when that step runs and passes its value, or nullopt
// when it is missing or blank, to update. A damaged file throws before update is called, so its
// content is not replaced.
void ProjectFolders::updateProjectDataFileLater(const std::string& projectId, const std::string& fileName,
                                                DataFileUpdate update) const {
  auto path = dataFileToWrite(projectId, fileName);
  if (!path) return;
  FileWriter::Produce produce = [path = *path, update = std::move(update)]() -> std::optional<std::string> {
    DataFile current = readDataFile(path);
    if (current.state == DataFile::State::damaged)
      throw Error("the file on disk cannot be read as JSON; it is left as it is");
    std::optional<nlohmann::json> value;
    if (current.state == DataFile::State::read) value = std::move(current.value);
    return update(std::move(value)).dump(2);
  };
  writer_->write(std::move(*path), std::move(produce), logFailure(fileName, projectId));
}

void ProjectFolders::readProjectDataFileLater(const std::string& projectId, const std::string& fileName,
                                              std::function<void(DataFile)> done) const {
  // Unlike the other data-file methods, an invalid name or id throws here instead of being logged.
  if (!isBareFileName(fileName)) throw Error("Invalid file name: " + fileName);
  fs::path path = projectFolder(projectId) / "data" / fileName;
  writer_->after([path = std::move(path), done = std::move(done)] { done(readDataFile(path)); });
}

ProjectFolders::DataFile ProjectFolders::readProjectDataFileNow(const std::string& projectId,
                                                                const std::string& fileName) const {
  std::promise<DataFile> answer;
  auto result = answer.get_future();
  // The callback holds the promise by reference, which relies on result.get() not returning before
  // the callback has set the value.
  readProjectDataFileLater(projectId, fileName, [&answer](DataFile file) { answer.set_value(std::move(file)); });
  return result.get();
}

// Folds the three states into an optional: a damaged file and any thrown error are logged as a
// warning, and missing and damaged both return nullopt, so the caller cannot tell them apart.
std::optional<nlohmann::json> ProjectFolders::readProjectDataFile(const std::string& projectId,
                                                                 const std::string& fileName) const {
  try {
    DataFile file = readProjectDataFileNow(projectId, fileName);
    if (file.state == DataFile::State::damaged) throw Error(file.problem);
    if (file.state == DataFile::State::missing) return std::nullopt;
    return std::move(file.value);
  } catch (const std::exception& e) {
    log::warn(fmt::format("Failed to load {} for project {} (may not exist yet): {}", fileName,
                          projectId, e.what()));
    return std::nullopt;
  }
}

void ProjectFolders::flushWrites() const { writer_->flush(); }

}  // namespace tavrin

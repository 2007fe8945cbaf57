#pragma once
// Every project owns a folder under Documents: media in Assets/{Images,Videos,Audios} and its
// data files (project.json, storyboard.json, timeline.json, assets.json) in data/.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

class FileWriter;

enum class MediaKind { image, video, audio };
const char* mediaKindText(MediaKind kind);

class ProjectFolders {
 public:
  // `documentsDir` holds VantoraCreator/Projects/.
  explicit ProjectFolders(std::filesystem::path documentsDir);
  ~ProjectFolders();

  std::filesystem::path projectsRoot() const;
  // Throws Error for a project id that could leave the projects root.
  std::filesystem::path projectFolder(const std::string& projectId) const;
  std::filesystem::path mediaFolder(const std::string& projectId, MediaKind kind) const;

  // Creates the project folder and its three media folders when missing. Logs
  // "Failed to ensure project structure:" and throws Error on failure.
  void ensureProjectFolders(const std::string& projectId) const;
  // Writes bytes into the kind's folder under `fileName` (a bare name) or a generated one; a
  // name already taken there gets a number ("a (1).png") instead of replacing that file.
  // Returns the full path. Logs "Failed to save asset:" and throws Error on failure.
  std::filesystem::path saveMediaFile(const std::string& projectId, std::string_view bytes,
                                      MediaKind kind,
                                      const std::optional<std::string>& fileName = std::nullopt) const;

  // Writes a data file now (jobs); returns false after logging on failure.
  bool writeProjectDataFile(const std::string& projectId, const std::string& fileName,
                            const nlohmann::json& value) const;
  // Queues the write on the writer thread (store actions): writes of one file never overlap
  // and the newest state wins. Failures are logged ("Failed to save ..."), or told to `done`
  // (on the writer thread) when one is given.
  void writeProjectDataFileLater(const std::string& projectId, const std::string& fileName,
                                 const nlohmann::json& value) const;
  // The same with the value made on the writer thread: a store hands over what it holds (an
  // immutable track list, a copy of its lists) and the loop never serialises it.
  using MakeValue = std::function<nlohmann::json()>;
  void writeProjectDataFileLater(const std::string& projectId, const std::string& fileName, MakeValue make,
                                 std::function<void(const std::string& error)> done = {}) const;
  // The file's new value made from its value on disk (nullopt when missing or empty).
  using DataFileUpdate = std::function<nlohmann::json(std::optional<nlohmann::json> current)>;
  // Queues a rewrite made from what is on disk once every write queued before it has landed, so
  // a change merged into the file never works on an older state. A file that cannot be read
  // or parsed is left as it is. Failures are only logged ("Failed to save ...").
  void updateProjectDataFileLater(const std::string& projectId, const std::string& fileName,
                                  DataFileUpdate update) const;

  // What a data file holds once the writes queued before the read have landed.
  struct DataFile {
    enum class State {
      missing,  // no file, or an empty one: nothing that could be lost
      read,
      damaged,  // unreadable or not JSON: it must be left as it is
    };
    State state = State::missing;
    nlohmann::json value;  // when read
    std::string problem;   // why a damaged file could not be used
  };
  // Reads and parses the file on the writer thread after every write queued before it, so
  // opening a project again shows its last change without the caller waiting for the disk.
  // `done` runs on the writer thread. Throws Error for a bad project id or file name.
  void readProjectDataFileLater(const std::string& projectId, const std::string& fileName,
                                std::function<void(DataFile)> done) const;
  // The same, waiting for the answer (jobs, tests; never the app loop).
  DataFile readProjectDataFileNow(const std::string& projectId, const std::string& fileName) const;
  // The parsed file, after every write queued before it has landed; nullopt when missing; a
  // read or parse failure logs "Failed to load ${file} for project ${id} (may not exist yet)"
  // and also gives nullopt.
  std::optional<nlohmann::json> readProjectDataFile(const std::string& projectId,
                                                    const std::string& fileName) const;
  // Returns once every write (and read) queued so far is done (tests, shutdown).
  void flushWrites() const;

 private:
  // The path of a data file; logs "Failed to save ..." and gives nothing for a bad name or id.
  std::optional<std::filesystem::path> dataFileToWrite(const std::string& projectId,
                                                       const std::string& fileName) const;

  std::filesystem::path documentsDir_;
  std::unique_ptr<FileWriter> writer_;
};

// "<ms since 1970>-<short random base-36 text>.<extension>"
std::string generatedMediaName(const std::string& extension);
// True for a plain file name: no separators, no "..", no drive letters, no control characters.
bool isBareFileName(const std::string& name);

}  // namespace tavrin

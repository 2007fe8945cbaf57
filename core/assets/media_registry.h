#pragma once
// Where media files enter a project: every generated picture, clip and voice file is saved into
// the project's media folder and registered in the resource store ("save and register media"),
// and files the user uploaded are moved in from the bridge's upload folder. Files never replace
// one another: a name in use gets "name (1).ext". Callable from job threads; the store is only
// touched on the app loop.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/cancel_token.h"
#include "core/project/project_folders.h"

namespace tavrin {

class ResourceStore;
class Scheduler;

// What a job hands over: an address to read (a `data:` address, or an http/https address that
// is downloaded) or the file's bytes.
struct MediaData {
  static MediaData address(std::string text) { return {true, std::move(text)}; }
  static MediaData bytes(std::string bytes) { return {false, std::move(bytes)}; }
  bool isAddress = false;
  std::string value;
};

// A saved and registered file: its local media URL and its resource record's id.
struct SavedMedia {
  std::string url;
  std::string resourceId;
};

// What a job checks before a file it made is kept (a clip must be a playable video): throws
// Error with the message to show when the file is not what the job wanted.
using MediaCheck = std::function<void(const std::filesystem::path& file)>;

// The resource type of an uploaded file: image/video/audio by MIME type, else "subtitle" for a
// name ending in ".srt" or ".vtt", else "file".
std::string uploadResourceType(const std::string& name, const std::string& mimeType);

class MediaRegistry {
 public:
  // Generated names read the time of the loop's clock.
  MediaRegistry(const ProjectFolders& folders, Scheduler& loop, ResourceStore& resources);

  // Saves the data into the kind's media folder of the project (under `name`, a bare file
  // name, or a generated one), registers the resource (named `name`, else "Generated ${kind}
  // ${local date-time}") and returns the file's local media URL once both are done. Without a
  // project id logs "No project name provided, skipping save to disk" and throws Error; any
  // other failure logs "Failed to save and register ${kind}:" and throws Error with its message
  // (a cancelled download stays a CancelledError). Must not be called from the app loop while a
  // download is possible.
  std::string saveAndRegisterMedia(const std::optional<std::string>& projectId, const MediaData& data,
                                   MediaKind kind, const std::optional<std::string>& name = std::nullopt,
                                   const CancelToken& cancel = {}) const;

  // The same, answering the resource id too. `extension` names the generated file ("jpg" for
  // a JPEG result) instead of the kind's usual one; it is ignored when `name` is given.
  SavedMedia saveAndRegister(const std::optional<std::string>& projectId, const MediaData& data, MediaKind kind,
                             const std::optional<std::string>& name = std::nullopt,
                             const std::optional<std::string>& extension = std::nullopt,
                             const CancelToken& cancel = {}) const;

  // A new hidden file name in the kind's folder of the project (created when missing) that a job
  // writes into before the file is kept, so a large download never sits in memory and the
  // final move is a rename. The job removes it when it fails; keepChecked takes it over.
  std::filesystem::path stagingFile(const std::string& projectId, MediaKind kind) const;

  // Keeps a file the job wrote (a staging file): `check` runs on it first; then it takes
  // `name`, else a generated name ending in `extension` (else the kind's), in the kind's folder
  // and is registered like saveAndRegister's files. A file that fails the check or cannot be
  // kept is removed and the failure passed on (as Error); nothing is registered then.
  SavedMedia keepChecked(const std::string& projectId, const std::filesystem::path& file, MediaKind kind,
                         const MediaCheck& check, const std::optional<std::string>& name = std::nullopt,
                         const std::optional<std::string>& extension = std::nullopt) const;

  // saveAndRegister with a check: the data is written to a staging file, checked, and only then
  // placed and registered.
  SavedMedia saveChecked(const std::optional<std::string>& projectId, const MediaData& data, MediaKind kind,
                         const MediaCheck& check, const std::optional<std::string>& name = std::nullopt,
                         const std::optional<std::string>& extension = std::nullopt,
                         const CancelToken& cancel = {}) const;

  // Moves a file the bridge's upload route stored (it must lie directly in `uploadDir`) into
  // the project: media by MIME type into Assets/Images|Videos|Audios, anything else into
  // Assets/Files. `name` is the user's own bare file name: the file keeps it (numbered when
  // taken) and the resource is named by it. Returns the registered record. Throws Error (after
  // logging "Failed to save asset:") and leaves the upload where it was on failure.
  nlohmann::json importUpload(const std::string& projectId, const std::filesystem::path& uploadDir,
                              const std::filesystem::path& file, const std::string& name,
                              const std::string& mimeType) const;

  // Assets/Files of the project: uploads that are not pictures, clips or sound.
  std::filesystem::path filesFolder(const std::string& projectId) const;

 private:
  // Adds the record on the loop and waits; returns it with its id.
  nlohmann::json registerResource(nlohmann::json record) const;
  std::string generatedName(MediaKind kind) const;

  const ProjectFolders& folders_;
  Scheduler& loop_;
  ResourceStore& resources_;
};

}  // namespace tavrin

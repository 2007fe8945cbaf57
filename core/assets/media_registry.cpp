#include "core/assets/media_registry.h"

#include <fmt/format.h>

#include <cctype>
#include <ctime>

#include "core/base/file_placement.h"
#include "core/assets/resource_store.h"
#include "core/base/ascii.h"
#include "core/base/atomic_file.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/local_media_url.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/base/url_codec.h"
#include "core/net/http_client.h"
#include "core/net/status_text.h"

namespace tavrin {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// rfind starting at position 0 can only match at the start, so this tests the prefix without
// searching the rest of the text.
bool startsWith(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Compares the tail of the text case-insensitively as ASCII, so ".SRT" matches ".srt"; a text
// shorter than the suffix is false.
bool endsWithNoCase(const std::string& text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         asciiEqualsIgnoringCase(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

// data:[<media type>][;base64],<data>, read the way a browser reads it.
std::string decodeDataAddress(const std::string& text) {
  // Only the first comma splits the address, so any later commas belong to the payload.
  const auto comma = text.find(',');
  if (comma == std::string::npos) throw Error("Invalid data URL");
  // Skips the five characters of "data:", which readAddress has already checked are there; meta is
  // everything up to the comma, for example "image/png;base64".
  const std::string meta = text.substr(5, comma - 5);
  const std::string payload = percentDecodeLenient(std::string_view(text).substr(comma + 1));
  // Without ";base64" (in any case) the percent-decoded text is returned as the bytes, so
  // "data:text/plain,a%20b" gives "a b".
  if (!endsWithNoCase(meta, ";base64")) return payload;
  std::string compact;
  compact.reserve(payload.size());
  // Whitespace such as line breaks inside the base64 text is dropped before decoding.
  for (char c : payload)
    if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
  return base64Decode(compact);
}

// Makes one request with the caller's cancel token and returns the body; any status that is not ok
// throws with that status's text.
std::string download(const std::string& url, const CancelToken& cancel) {
  HttpRequest request;
  request.url = url;
  const HttpResponse answer = HttpClient::send(request, cancel);
  if (!answer.ok()) throw Error("Request failed with status: " + statusText(answer.status));
  return answer.body;
}

std::string readAddress(const std::string& text, const CancelToken& cancel) {
  if (startsWith(text, "data:")) return decodeDataAddress(text);
  // A local media URL names a file that is already saved; it is never fetched over the network.
  if (startsWith(text, "http://asset.localhost/")) throw Error("Unsupported media address: " + text);
  if (startsWith(text, "http://") || startsWith(text, "https://")) return download(text, cancel);
  // Any other scheme and any plain path ends here.
  throw Error("Unsupported media address");
}

// Uses only the top-level type, so "image/png" gives image and "application/pdf" gives nothing.
std::optional<MediaKind> mediaKindOfMime(const std::string& mimeType) {
  if (startsWith(mimeType, "image/")) return MediaKind::image;
  if (startsWith(mimeType, "video/")) return MediaKind::video;
  if (startsWith(mimeType, "audio/")) return MediaKind::audio;
  return std::nullopt;
}

}  // namespace

// The MIME type wins over the name: "a.srt" sent as "video/mp4" is "video". Only when the MIME
// type names no media kind does a ".srt" or ".vtt" ending (any case) give "subtitle"; everything
// else is "file".
std::string uploadResourceType(const std::string& name, const std::string& mimeType) {
  if (auto kind = mediaKindOfMime(mimeType)) return mediaKindText(*kind);
  if (endsWithNoCase(name, ".srt") || endsWithNoCase(name, ".vtt")) return "subtitle";
  return "file";
}

MediaRegistry::MediaRegistry(const ProjectFolders& folders, Scheduler& loop, ResourceStore& resources)
    : folders_(folders), loop_(loop), resources_(resources) {}

fs::path MediaRegistry::filesFolder(const std::string& projectId) const {
  return folders_.projectFolder(projectId) / "Assets" / "Files";
}

std::string MediaRegistry::generatedName(MediaKind kind) const {
  // The local date and time as the interface shows it: 2024/5/1 14:03:05.
  const std::time_t seconds = static_cast<std::time_t>(loop_.clock().nowMs() / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return fmt::format("Generated {} {}/{}/{} {:02}:{:02}:{:02}", mediaKindText(kind), local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

json MediaRegistry::registerResource(json record) const {
  // The record is copied into the task, the store's new id is written into it, and the record with
  // its id is the value returned to the caller.
  return invokeOnLoop(loop_, [this, record]() mutable {
    record["id"] = resources_.addResource(record);
    return record;
  });
}

std::string MediaRegistry::saveAndRegisterMedia(const std::optional<std::string>& projectId,
                                                const MediaData& data, MediaKind kind,
                                                const std::optional<std::string>& name,
                                                const CancelToken& cancel) const {
  return saveAndRegister(projectId, data, kind, name, std::nullopt, cancel).url;
}

SavedMedia MediaRegistry::saveAndRegister(const std::optional<std::string>& projectId, const MediaData& data,
                                          MediaKind kind, const std::optional<std::string>& name,
                                          const std::optional<std::string>& extension,
                                          const CancelToken& cancel) const {
  static const std::string kNoProject = "No project name provided, skipping save to disk";
  // A missing id and an empty id are both refused before anything is fetched or written.
  if (!projectId || projectId->empty()) {
    log::warn(kNoProject);
    throw Error(kNoProject);
  }
  const char* kindText = mediaKindText(kind);
  try {
    // A name that is not a bare file name is refused before any download starts.
    if (name && !isBareFileName(*name)) throw Error("Invalid file name: " + *name);
    std::string fetched;
    // bytes views the caller's data; for an address it views fetched instead, which stays alive
    // until the file is written.
    std::string_view bytes = data.value;
    if (data.isAddress) {
      fetched = readAddress(data.value, cancel);
      bytes = fetched;
    }
    std::optional<std::string> fileName = name;
    // A given name wins; the extension is used only to generate a name when there is none, and
    // with neither, saveMediaFile is left to pick the name.
    if (!fileName && extension) fileName = generatedMediaName(*extension);
    const fs::path path = folders_.saveMediaFile(*projectId, bytes, kind, fileName);
    const std::string url = localMediaUrl(path);
    // The resource's name is the given name or the "Generated …" text, never the generated file
    // name.
    const json record = registerResource({{"storyId", *projectId},
                                          {"name", name ? *name : generatedName(kind)},
                                          {"type", kindText},
                                          {"url", url}});
    return {url, record.value("id", std::string())};
  } catch (const CancelledError& e) {
    log::error(fmt::format("Failed to save and register {}: {}", kindText, e.what()));
    throw;
  } catch (const std::exception& e) {
    log::error(fmt::format("Failed to save and register {}: {}", kindText, e.what()));
    throw Error(e.what());
  }
}

fs::path MediaRegistry::stagingFile(const std::string& projectId, MediaKind kind) const {
  folders_.ensureProjectFolders(projectId);
  // The staging file sits, hidden by its leading dot, in the same media folder that keepChecked
  // later moves it into.
  return folders_.mediaFolder(projectId, kind) / ("." + generatedMediaName("part"));
}

// Takes over the file: on any failure the staged file and, once it has been moved, its placed copy
// are both deleted.
SavedMedia MediaRegistry::keepChecked(const std::string& projectId, const fs::path& file, MediaKind kind,
                                      const MediaCheck& check, const std::optional<std::string>& name,
                                      const std::optional<std::string>& extension) const {
  const char* kindText = mediaKindText(kind);
  std::error_code ec;
  fs::path placed;
  try {
    if (projectId.empty()) throw Error("No project name provided, skipping save to disk");
    if (name && !isBareFileName(*name)) throw Error("Invalid file name: " + *name);
    if (check) check(file);
    // The default extension is png for images, mp4 for video and mp3 for any other kind.
    const char* usual = kind == MediaKind::image ? "png" : kind == MediaKind::video ? "mp4" : "mp3";
    const std::string fileName = name ? *name : generatedMediaName(extension ? *extension : usual);
    folders_.ensureProjectFolders(projectId);
    // placed is recorded as soon as the move succeeds, so a failure while building the URL or
    // registering also removes the moved file.
    placed = moveWithoutReplacing(file, folders_.mediaFolder(projectId, kind), fileName);
    const std::string url = localMediaUrl(placed);
    const json record = registerResource(
        {{"storyId", projectId}, {"name", name ? *name : generatedName(kind)}, {"type", kindText}, {"url", url}});
    return {url, record.value("id", std::string())};
  } catch (const std::exception& e) {
    log::error(fmt::format("Failed to save and register {}: {}", kindText, e.what()));
    fs::remove(file, ec);
    if (!placed.empty()) fs::remove(placed, ec);
    throw Error(e.what());
  }
}

SavedMedia MediaRegistry::saveChecked(const std::optional<std::string>& projectId, const MediaData& data,
                                      MediaKind kind, const MediaCheck& check, const std::optional<std::string>& name,
                                      const std::optional<std::string>& extension, const CancelToken& cancel) const {
  if (!projectId || projectId->empty()) {
    log::warn("No project name provided, skipping save to disk");
    throw Error("No project name provided, skipping save to disk");
  }
  fs::path staged;
  try {
    std::string fetched;
    std::string_view bytes = data.value;
    if (data.isAddress) {
      fetched = readAddress(data.value, cancel);
      bytes = fetched;
    }
    // The staging file is created only after the bytes have been read, so a failed download leaves
    // nothing on disk.
    staged = stagingFile(*projectId, kind);
    writeFileAtomic(staged, bytes);
  } catch (const CancelledError&) {
    throw;
  } catch (const std::exception& e) {
    std::error_code ec;
    if (!staged.empty()) fs::remove(staged, ec);
    log::error(fmt::format("Failed to save and register {}: {}", mediaKindText(kind), e.what()));
    throw Error(e.what());
  }
  // Called outside the try, so errors from keepChecked are logged there once and are not wrapped a
  // second time.
  return keepChecked(*projectId, staged, kind, check, name, extension);
}

json MediaRegistry::importUpload(const std::string& projectId, const fs::path& uploadDir,
                                 const fs::path& file, const std::string& name,
                                 const std::string& mimeType) const {
  try {
    if (!isBareFileName(name)) throw Error("Invalid file name: " + name);
    // Only what the upload route stored may be moved: no other file of the user's, and no
    // link leading out of the upload folder.
    std::error_code ec;
    // canonical resolves links in both paths; the file must sit directly inside the upload folder
    // and be a regular file, so a link pointing elsewhere or a file in a subfolder is refused.
    const fs::path root = fs::canonical(uploadDir, ec);
    const fs::path real = ec ? fs::path() : fs::canonical(file, ec);
    if (ec || real.parent_path() != root || !fs::is_regular_file(real))
      throw Error("Access denied: " + file.string() + " is not an uploaded file");

    const std::string type = uploadResourceType(name, mimeType);
    fs::path folder;
    // Images, video and audio go to that kind's media folder; subtitles and other files go to
    // Assets/Files, which is created when needed.
    if (auto kind = mediaKindOfMime(mimeType)) {
      folders_.ensureProjectFolders(projectId);
      folder = folders_.mediaFolder(projectId, *kind);
    } else {
      folder = filesFolder(projectId);
      fs::create_directories(folder, ec);
      if (ec) throw Error(fmt::format("Cannot create {}: {}", folder.string(), ec.message()));
    }
    const fs::path placed = moveWithoutReplacing(real, folder, name);
    // The registered type comes from uploadResourceType, so a subtitle is stored as "subtitle"
    // even though it is kept in Assets/Files.
    return registerResource({{"storyId", projectId}, {"name", name}, {"type", type}, {"url", localMediaUrl(placed)}});
  } catch (const std::exception& e) {
    log::error(std::string("Failed to save asset: ") + e.what());
    throw Error(e.what());
  }
}

}  // namespace tavrin

/*
 * Carries out the frame actions other than generation. Each public method finds a picture URL from
 * one source: an uploaded file, a resource record, a project asset, another shot, or a history
 * entry. It checks that the target shot exists, writes the change through the storyboard store and
 * posts a notice. setFromUpload alone runs off the loop: it hops to the loop to resolve the
 * project, reads, decodes and imports the file on its own thread, then hops back to write. Every
 * failure is thrown as an Error carrying a user-facing message.
 */
#include "core/pipeline/frame_operations.h"

#include "core/assets/media_registry.h"
#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/event_bus.h"
#include "core/base/json_fields.h"
#include "core/base/log.h"
#include "core/base/scheduler.h"
#include "core/media/picture_decoder.h"
#include "core/pipeline/storyboard_store.h"

namespace tavrin {

namespace {

// The media type a picture's bytes call for; Error when they are not a picture.
std::string pictureMediaType(const std::string& bytes) {
  // decodePicture is called only for its throw, so bytes that do not decode fail here before
  // sniffing. Any decodable kind other than JPEG or WebP is labelled PNG.
  decodePicture(bytes);
  const std::string_view kind = sniffContent(bytes);
  if (kind == "JPEG") return "image/jpeg";
  if (kind == "WebP") return "image/webp";
  return "image/png";
}

// The returned pointer points into `list`, so it lives only as long as that json does. A non-array
// list or a list with no matching text id gives null.
const json* findRecord(const json& list, const std::string& id) {
  if (!list.is_array()) return nullptr;
  for (const auto& record : list)
    if (record.is_object() && textMember(record, "id") == id) return &record;
  return nullptr;
}

}  // namespace

// If ids repeat, the first matching shot wins; entries that are not objects are skipped.
const json* findShot(const StoryboardStore& storyboard, const std::string& chapterId, const std::string& shotId) {
  for (const auto& shot : storyboard.chapterShots(chapterId))
    if (shot.is_object() && textMember(shot, "id") == shotId) return &shot;
  return nullptr;
}

FrameOperations::FrameOperations(Scheduler& loop, StoryboardStore& storyboard, EventBus& events,
                                 const MediaRegistry& media, std::filesystem::path uploadDir,
                                 FrameOperationsContext context)
    : loop_(loop),
      storyboard_(storyboard),
      events_(events),
      media_(media),
      uploadDir_(std::move(uploadDir)),
      context_(std::move(context)) {}

const json& FrameOperations::shotOf(const FrameRef& target) const {
  const json* shot = findShot(storyboard_, target.chapterId, target.shotId);
  if (!shot) throw Error("找不到分镜: " + target.shotId);
  return *shot;
}

std::string FrameOperations::projectOf(const FrameRef& target) const {
  // A context with no projectOfChapter behaves as if no project holds the chapter.
  auto projectId = context_.projectOfChapter ? context_.projectOfChapter(target.chapterId) : std::nullopt;
  if (!projectId) throw Error("找不到分镜所在的项目");
  return *projectId;
}

std::string FrameOperations::setPicture(const FrameRef& target, const std::string& url, const char* notice) {
  // Called only so that it throws: for a missing shot nothing is written and no notice is posted.
  shotOf(target);
  storyboard_.updateShot(target.chapterId, target.shotId, framePictureChanges(target.frame, url));
  events_.notice(notice);
  return url;
}

std::string FrameOperations::setFromUpload(const FrameRef& target, const std::filesystem::path& file,
                                           const std::string& name, const CancelToken& cancel) {
  // Only the project id leaves the loop; the job thread never holds a pointer into the store.
  const std::string projectId = invokeOnLoop(loop_, [&] {
    shotOf(target);
    return projectOf(target);
  });
  // Only a file the upload route placed is read (the move below checks the same again).
  std::error_code ec;
  // Both paths are canonicalised so that symlinks and ".." resolve before comparing. The file must
  // sit directly in the upload folder, not in a subfolder, and any filesystem error counts as
  // refused access.
  const auto root = std::filesystem::canonical(uploadDir_, ec);
  const auto real = ec ? std::filesystem::path() : std::filesystem::canonical(file, ec);
  if (ec || real.parent_path() != root) throw Error("Access denied: " + file.string() + " is not an uploaded file");
  std::string mediaType;
  try {
    // The whole file is read into memory. Read and decode failures both become the user-facing
    // Error, logged first.
    mediaType = pictureMediaType(readFile(real));
  } catch (const std::exception& e) {
    log::error(std::string("[Frame] the uploaded file is not a picture: ") + e.what());
    throw Error(std::string("不是有效的图片文件: ") + e.what());
  }
  // Cancellation is checked once, after the slow read and decode and before the import; a cancel
  // after this point does not stop the picture from being set.
  cancel.throwIfCancelled();
  const json record = media_.importUpload(projectId, uploadDir_, file, name, mediaType);
  const std::string url = textMember(record, "url");
  // setPicture checks the shot again on the loop. A shot deleted during the import therefore
  // throws here, after the file has already been imported.
  return invokeOnLoop(loop_, [&] { return setPicture(target, url, "上传成功"); });
}

std::string FrameOperations::setFromResource(const FrameRef& target, const std::string& resourceId) {
  // A missing finder is treated like a missing resource.
  const std::optional<json> resource = context_.findResource ? context_.findResource(resourceId) : std::nullopt;
  if (!resource) throw Error("找不到选定的资源图片，请重新选择");
  const std::string type = textMember(*resource, "type");
  // A record with no type is accepted as an image; only a non-empty type other than "image" is
  // refused.
  if (!type.empty() && type != "image") throw Error("所选资源不是图片: " + textMember(*resource, "name"));
  const std::string url = textMember(*resource, "url");
  if (url.empty()) throw Error("资源图片URL无效: " + textMember(*resource, "name"));
  return setPicture(target, url, "图片已更新");
}

std::string FrameOperations::setFromAsset(const FrameRef& target, const std::string& assetId) {
  const std::string projectId = projectOf(target);
  const json* asset = nullptr;
  // Both lists stay alive in the array, so the pointer found in either is still valid after the
  // loop. Characters are searched first, so an id present in both lists resolves to the character.
  json lists[2];
  for (int i = 0; i < 2 && !asset; ++i) {
    lists[i] = context_.assets ? context_.assets(projectId, i == 0 ? "characters" : "scenes") : json::array();
    asset = findRecord(lists[i], assetId);
  }
  if (!asset) throw Error("找不到选定的素材");
  std::string url;
  // The front view is used only when `images` is an object; an empty front falls back to imageUrl.
  if (auto images = asset->find("images"); images != asset->end() && images->is_object())
    url = textMember(*images, "front");
  if (url.empty()) url = textMember(*asset, "imageUrl");
  if (url.empty()) throw Error("所选素材没有图片: " + textMember(*asset, "name"));
  return setPicture(target, url, "图片已更新");
}

std::string FrameOperations::setFromShot(const FrameRef& target, const std::string& chapterId,
                                         const std::string& shotId) {
  const json* source = findShot(storyboard_, chapterId, shotId);
  if (!source) throw Error("找不到选定的分镜");
  // The source shot may be in another chapter; which of its pictures is taken follows the target's
  // frame.
  const std::string url = framePicture(*source, target.frame);
  if (url.empty()) throw Error("所选分镜没有" + std::string(frameLabel(target.frame)) + "图片");
  return setPicture(target, url, "图片已更新");
}

std::string FrameOperations::restoreHistory(const FrameRef& target, const std::string& url) {
  // The changes are derived from the shot as it is now, before the update is written.
  const json changes = restoreChanges(shotOf(target), target.frame, url);
  storyboard_.updateShot(target.chapterId, target.shotId, changes);
  events_.notice("已恢复历史图片");
  return url;
}

void FrameOperations::clearHistory(const FrameRef& target) {
  shotOf(target);
  // Only the history field is replaced; the frame's picture stays.
  storyboard_.updateShot(target.chapterId, target.shotId, {{frameFields(target.frame).history, json::array()}});
  events_.notice("历史记录已清空");
}

}  // namespace tavrin

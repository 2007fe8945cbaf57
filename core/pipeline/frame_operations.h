#pragma once
// What the user does to a shot's frame besides generating it: set it from a picture of their
// own or of the library, bring back an earlier picture from the frame's history, clear the
// history. Each is one action on the app loop that changes the shot through the storyboard
// store (so the project that owns the chapter gets it, open or not) and says so in a notice;
// failures are Errors whose message is shown as it is. A picture that comes in as bytes (an
// upload) is decoded before it is kept.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/base/cancel_token.h"
#include "core/pipeline/frame_rules.h"

namespace tavrin {

class EventBus;
class MediaRegistry;
class Scheduler;
class StoryboardStore;

// One frame of one shot.
struct FrameRef {
  std::string chapterId;
  std::string shotId;
  Frame frame = Frame::start;
};

// The shot with that id in the chapter's list, or null. The pointer is valid until the store
// changes.
const json* findShot(const StoryboardStore& storyboard, const std::string& chapterId, const std::string& shotId);

// How the operations reach the projects and the libraries; called on the app loop.
struct FrameOperationsContext {
  // The project that holds the chapter; nothing for a chapter no project has.
  std::function<std::optional<std::string>(const std::string& chapterId)> projectOfChapter;
  // A project's "characters" or "scenes" (asset records).
  std::function<json(const std::string& projectId, const std::string& listName)> assets;
  // A resource record of the library, or nothing.
  std::function<std::optional<json>(const std::string& resourceId)> findResource;
};

class FrameOperations {
 public:
  // `uploadDir` is where the bridge's upload route puts files.
  FrameOperations(Scheduler& loop, StoryboardStore& storyboard, EventBus& events, const MediaRegistry& media,
                  std::filesystem::path uploadDir, FrameOperationsContext context);

  // On a job thread: the file the upload route placed must be a picture; it moves into the
  // Images folder of the shot's project under the user's own name, is registered as a resource
  // and becomes the frame ("上传成功"). The history stays. Returns the frame's new address.
  std::string setFromUpload(const FrameRef& target, const std::filesystem::path& file, const std::string& name,
                            const CancelToken& cancel = {});

  // The rest run on the loop. The library's picture becomes the frame ("图片已更新"), the
  // history stays: a resource's `url`; an asset's front view, else its `imageUrl`; another
  // shot's end frame for an end frame, else its first frame.
  std::string setFromResource(const FrameRef& target, const std::string& resourceId);
  std::string setFromAsset(const FrameRef& target, const std::string& assetId);
  std::string setFromShot(const FrameRef& target, const std::string& chapterId, const std::string& shotId);
  // An entry of the history becomes the frame; the replaced picture goes in front of the rest
  // (at most 20) ("已恢复历史图片").
  std::string restoreHistory(const FrameRef& target, const std::string& url);
  // The frame's history becomes empty ("历史记录已清空").
  void clearHistory(const FrameRef& target);

 private:
  const json& shotOf(const FrameRef& target) const;
  std::string projectOf(const FrameRef& target) const;
  std::string setPicture(const FrameRef& target, const std::string& url, const char* notice);

  Scheduler& loop_;
  StoryboardStore& storyboard_;
  EventBus& events_;
  const MediaRegistry& media_;
  std::filesystem::path uploadDir_;
  FrameOperationsContext context_;
};

}  // namespace tavrin

#pragma once
// The rules of a shot's two frames that do not depend on where they run: which fields a frame
// uses, what a new picture does to the frame and its history, the prompt a generation sends
// and the picture size a project's ratio calls for.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tavrin {

using json = nlohmann::json;

enum class Frame { start, end };

// "start" or "end"; nothing for other text.
std::optional<Frame> parseFrame(const std::string& text);
// "首帧" or "尾帧".
const char* frameLabel(Frame frame);

// The shot fields of a frame.
struct FrameFields {
  const char* image;    // startFrameImageUrl | endFrameImageUrl
  const char* history;  // startFrameImageHistory | endFrameImageHistory
  const char* status;   // startFrameStatus | endFrameStatus
  const char* camera;   // startFrameCamera | endFrameCamera
};
const FrameFields& frameFields(Frame frame);

inline constexpr size_t kFrameHistoryLimit = 20;

// The frame's picture: the first frame's `startFrameImageUrl`, else `imageUrl`; the end frame's
// `endFrameImageUrl`. Empty when there is none.
std::string framePicture(const json& shot, Frame frame);

// The changes that make `url` the frame (the first frame also sets `imageUrl`). History alone
// is the caller's.
json framePictureChanges(Frame frame, const std::string& url);

// The frame's history after a newly generated picture: the picture it replaces goes in front
// unless it is already the newest entry; at most 20 entries. Computed from the shot as it is
// when the new picture is written.
json historyAfterGeneration(const json& shot, Frame frame);

// The changes that restore `url` from the frame's history: it becomes the frame, and the
// history is the replaced picture followed by the old entries without `url`, at most 20.
// Throws Error when `url` is not in the history.
json restoreChanges(const json& shot, Frame frame, const std::string& url);

// The text a frame generation sends: the editor's prompt (else the shot's description),
// trimmed, with the composition words; when characters are chosen and no API workflow takes
// the frame over, where each stands ("图2中左1是A，左2是B。"); with a scene, the words that
// blend the characters in — close-up words for a prompt about a face or a half-length shot,
// scale words otherwise.
std::string framePrompt(const std::string& prompt, const std::string& description,
                        const std::vector<std::string>& characterNames, bool hasScene, bool apiMode);

// The picture size for a project ratio "W:H": the short side 720 (1024 × 1024 for a square),
// both even; 720 × 1280 when there is no ratio.
struct FrameSize {
  int width = 720;
  int height = 1280;
  bool operator==(const FrameSize&) const = default;
};
FrameSize frameSize(const std::string& aspectRatio);

}  // namespace tavrin

#pragma once
// Small pictures of video frames for the timeline's clips. A frame is decoded near the asked
// time, scaled to the asked width and written once as a JPEG into a cache folder, named by the
// video (path, size, modification time), the time (to the millisecond) and the width: asking
// again answers the same file without decoding. The interface loads it through /media.
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "core/base/cancel_token.h"
#include "core/media/picture.h"

namespace tavrin {

// The frame shown at `atSeconds` (the last frame when the video is shorter), as 8-bit RGB.
// Throws Error when the file cannot be read or holds no video, CancelledError on cancel.
Picture decodeVideoFrame(const std::filesystem::path& file, double atSeconds, const CancelToken& cancel = {});

class VideoThumbnails {
 public:
  // Past this many pictures the oldest are removed, so the folder does not grow without end.
  static constexpr size_t kMaxFiles = 5000;

  explicit VideoThumbnails(std::filesystem::path folder) : folder_(std::move(folder)) {}
  const std::filesystem::path& folder() const { return folder_; }

  // The JPEG of the frame at `atSeconds`, `width` pixels wide (never wider than the video),
  // made on the first ask; asks for the same picture at the same time make it once. Throws as
  // decodeVideoFrame does, or Error when the picture cannot be written.
  std::filesystem::path thumbnail(const std::filesystem::path& video, double atSeconds, int width,
                                  const CancelToken& cancel = {});

  // How many pictures have been made (tests).
  size_t made() const;

 private:
  void pruneOldest();

  const std::filesystem::path folder_;
  mutable std::mutex mutex_;
  std::condition_variable finished_;
  std::set<std::string> making_;
  size_t made_ = 0;
};

}  // namespace tavrin

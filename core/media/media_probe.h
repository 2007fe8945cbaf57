#pragma once
// What a media file holds, read from its container's headers (libavformat): its length, whether
// it has pictures (and their size) and sound. A downloaded clip is probed before it is kept as a
// result, and the measured length is what a shot's length follows.
#include <filesystem>
#include <string>

namespace tavrin {

struct MediaProbe {
  // Empty when the file is playable media; otherwise why it is not, naming the file.
  std::string error;
  double durationSeconds = 0;  // 0 when the file does not say
  bool hasVideo = false;       // a moving-picture stream (a cover picture does not count)
  int width = 0;               // of the first video stream
  int height = 0;
  bool hasAudio = false;

  bool playable() const { return error.empty(); }
  bool isVideo() const { return playable() && hasVideo; }
};

// Reads the headers, and a few packets only when they leave the length or the picture size
// open; nothing is decoded in full. Only local files of the usual clip and sound containers
// (MP4/MOV, Matroska/WebM, AVI, WAV, MP3, Ogg, FLAC, AAC) are opened: a playlist or any other
// format that would make the library read further files or addresses is refused. Never throws:
// a missing, empty, damaged or foreign file comes back with `error` set and nothing else.
MediaProbe probeMedia(const std::filesystem::path& file);

}  // namespace tavrin

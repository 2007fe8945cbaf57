#pragma once
// What the simulators' tests check on a clip they were handed: its codec, picture size, frame
// count and rate, and whether its index comes before the pictures.
#include <string>

namespace tavrin::sim {

struct ClipFacts {
  std::string error;   // empty when the bytes are a readable clip
  std::string codec;   // libavcodec's name: "h264", "vp9", ...
  std::string pixelFormat;  // "yuv420p", ...
  int width = 0;
  int height = 0;
  int frames = 0;      // packets of the picture stream
  double fps = 0;      // the stream's average rate
  double seconds = 0;
  bool indexFirst = false;  // "moov" before "mdat"
};

ClipFacts readClipFacts(const std::string& bytes);

}  // namespace tavrin::sim

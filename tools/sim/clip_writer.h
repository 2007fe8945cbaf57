#pragma once
// Video clips the simulators hand out: H.264 (or VP9) in MP4, 4:2:0, which browsers play. The
// picture is a plain background with a block moving across it, so a clip of any length and size
// encodes in a fraction of a second.
#include <filesystem>
#include <string>
#include <tuple>

namespace tavrin::sim {

struct ClipShape {
  int width = 64;    // odd sizes are cut to even ones (4:2:0 needs them); at least 16
  int height = 48;
  int frames = 16;   // at least 1
  double fps = 8;    // frames a second, > 0
  // Index (moov) before the pictures, so a player can start while the rest still loads; off,
  // the index comes last, as a plain muxer writes it.
  bool faststart = true;
  // "h264" (libx264, else libopenh264), "vp9" (libvpx-vp9), or empty: H.264 when this
  // libavcodec can, else VP9.
  std::string codec;
  // The file is padded to at least this many bytes with a "free" box after the pictures, which
  // players skip: a large download without the cost of encoding one. Up to 1 GiB.
  size_t minBytes = 0;

  bool operator<(const ClipShape& o) const {
    return std::tie(width, height, frames, fps, faststart, codec, minBytes) <
           std::tie(o.width, o.height, o.frames, o.fps, o.faststart, o.codec, o.minBytes);
  }
};

// The encoder a codec choice (as in ClipShape::codec) is made with. Throws std::invalid_argument
// on another choice and std::runtime_error, naming the encoders, when this libavcodec has none
// for it.
std::string clipEncoderName(const std::string& codec = {});

// Writes the clip (over any file at `path`). Throws std::runtime_error when encoding fails and
// std::invalid_argument on a size, length or rate out of range (up to 4096 pixels a side,
// 10000 frames, 240 fps), a padding past 1 GiB or an unknown codec.
void writeClip(const std::filesystem::path& path, const ClipShape& shape);

// The clip's bytes, made in a temporary file which is removed. The last few clips made are
// kept, so asking again for the same clip costs nothing.
std::string clipBytes(const ClipShape& shape);

}  // namespace tavrin::sim

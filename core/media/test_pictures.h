#pragma once
// Pictures made by the media tests, and a way to read their pixels.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>

#include "core/media/picture.h"

namespace tavrin::test {

using Rgba = std::array<int, 4>;

// A picture whose pixels come from a function of their position (alpha ignored for three channels).
inline Picture paintedPicture(int width, int height, int channels, const std::function<Rgba(int, int)>& paint) {
  Canvas canvas(width, height, channels);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = canvas.row(y);
    for (int x = 0; x < width; ++x) {
      const Rgba c = paint(x, y);
      for (int k = 0; k < channels; ++k) row[x * channels + k] = static_cast<uint8_t>(c[k]);
    }
  }
  return canvas.finish();
}

inline Picture solidPicture(int width, int height, Rgba colour, int channels = 3) {
  return paintedPicture(width, height, channels, [&](int, int) { return colour; });
}

// Smooth everywhere and never near white: red across, green down, blue fixed.
inline Picture gradientPicture(int width, int height) {
  Canvas canvas(width, height, 3);
  for (int y = 0; y < height; ++y) {
    uint8_t* px = canvas.row(y);
    const uint8_t green = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
    for (int x = 0; x < width; ++x, px += 3) {
      px[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      px[1] = green;
      px[2] = 60;
    }
  }
  return canvas.finish();
}

// The pixel at (x, y); alpha 255 for pictures without it.
inline Rgba pixelAt(const Picture& p, int x, int y) {
  const uint8_t* px = p.row(y) + static_cast<size_t>(x) * p.channels();
  return {px[0], px[1], px[2], p.hasAlpha() ? px[3] : 255};
}

}  // namespace tavrin::test

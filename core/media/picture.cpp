/*
 * Pictures are built directly from shared pixels. A Canvas checks its size, owns a zeroed buffer,
 * and moves it into a Picture on finish().
 */
#include "core/media/picture.h"

#include <fmt/format.h>

#include "core/base/error.h"

namespace tavrin {

Picture::Picture(int width, int height, int channels, std::shared_ptr<const uint8_t> pixels)
    : width_(width), height_(height), channels_(channels), pixels_(std::move(pixels)) {}

Canvas::Canvas(int width, int height, int channels)
    : width_(width), height_(height), channels_(channels) {
  if (width <= 0 || height <= 0 || channels < 1 || channels > 4)
    throw Error(fmt::format("Invalid canvas size {}×{}", width, height));
  // The trailing () value-initialises the array, so every byte starts at zero.
  pixels_ = std::shared_ptr<uint8_t>(new uint8_t[stride() * height](), std::default_delete<uint8_t[]>());
}

// After the move the canvas holds a null pointer.
Picture Canvas::finish() { return Picture(width_, height_, channels_, std::move(pixels_)); }

}  // namespace tavrin

#pragma once
// A decoded picture: 8-bit sRGB pixels in memory, rows packed top to bottom, three channels
// (RGB) or four (RGBA, straight alpha). The pixels are shared and never change, so copying a
// Picture is cheap and a decoded picture can be handed to several compositions at once.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tavrin {

// The largest picture handled: a small file can claim an enormous size, so a larger one is
// refused before its pixels are decoded.
inline constexpr int kMaxPictureSide = 16384;
inline constexpr int64_t kMaxPicturePixels = 100'000'000;

class Picture {
 public:
  Picture() = default;
  // Takes width × height × channels bytes of pixels; the pointer's deleter frees them.
  Picture(int width, int height, int channels, std::shared_ptr<const uint8_t> pixels);

  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  bool hasAlpha() const { return channels_ == 4; }
  bool empty() const { return !pixels_; }
  size_t stride() const { return static_cast<size_t>(width_) * channels_; }
  size_t byteSize() const { return stride() * height_; }
  const uint8_t* pixels() const { return pixels_.get(); }
  const uint8_t* row(int y) const { return pixels_.get() + stride() * y; }

 private:
  int width_ = 0;
  int height_ = 0;
  int channels_ = 0;
  std::shared_ptr<const uint8_t> pixels_;
};

// A picture being drawn; becomes a Picture once finished. Starts fully transparent (all zero).
class Canvas {
 public:
  Canvas(int width, int height, int channels);
  int width() const { return width_; }
  int height() const { return height_; }
  int channels() const { return channels_; }
  size_t stride() const { return static_cast<size_t>(width_) * channels_; }
  uint8_t* row(int y) { return pixels_.get() + stride() * y; }
  const uint8_t* row(int y) const { return pixels_.get() + stride() * y; }
  // Hands the pixels over; the canvas is empty afterwards.
  Picture finish();

 private:
  int width_;
  int height_;
  int channels_;
  std::shared_ptr<uint8_t> pixels_;
};

}  // namespace tavrin

#pragma once
// Scaling and drawing of decoded pictures, as a 2D canvas does them.
//
// Positions and sizes given in fractions of a pixel are snapped to whole pixels: each edge of
// the drawn rectangle goes to the nearest pixel boundary (halves round up). So a figure 921.6
// pixels high standing on the bottom edge of a 1024-pixel canvas covers rows 102 to 1023, 922
// rows, with no half-covered row at its top.
#include "core/media/picture.h"

namespace tavrin {

// A rectangle of whole pixels on a canvas.
struct PixelRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool operator==(const PixelRect&) const = default;
};

PixelRect snapToPixels(double left, double top, double width, double height);

// The picture resampled to width × height: each output pixel averages the source pixels under
// it with a triangle filter (plain bilinear when enlarging), alpha premultiplied while mixing.
// A picture already of that size comes back as it is.
Picture resized(const Picture& picture, int width, int height);

// At most maxWidth wide, proportions kept (the height rounded to the nearest pixel).
Picture scaledToWidth(const Picture& picture, int maxWidth);

enum class WhiteBackground { keep, remove };

// Draws the picture, already at its drawn size, over the canvas with its top-left corner at
// (left, top), clipped to the canvas; straight alpha, source over. With WhiteBackground::remove,
// every pixel whose red, green and blue are all above 240 is left out (drawn fully transparent).
void drawOver(Canvas& canvas, const Picture& picture, int left, int top,
              WhiteBackground white = WhiteBackground::keep);

}  // namespace tavrin

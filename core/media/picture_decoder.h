#pragma once
// Pictures from the bytes of a file or an answer: PNG, JPEG and WebP, and a clear refusal of
// anything else (an HTML error page, an empty body, a damaged file).
#include <string>
#include <string_view>

#include "core/media/picture.h"

namespace tavrin {

// Decodes PNG, JPEG or WebP bytes (the first frame of an animation; JPEG turned upright by
// its orientation tag; grey, 16-bit and CMYK pictures converted to 8-bit sRGB). Anything else,
// damaged or truncated data included, fails with an Error saying what the bytes were.
Picture decodePicture(std::string_view bytes);

// What the bytes look like, for messages about data that is not a picture: "PNG", "JPEG",
// "WebP", "GIF", "HTML text", "JSON text", "empty data", ... Empty when nothing is recognised.
std::string_view sniffContent(std::string_view bytes);

}  // namespace tavrin

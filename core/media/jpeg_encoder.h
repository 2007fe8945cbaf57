#pragma once
// JPEG encoding of small pictures shown in the interface (video thumbnails), where the size on
// disk counts and an alpha channel has no meaning.
#include <string>

#include "core/media/picture.h"

namespace tavrin {

// Baseline JPEG bytes of an RGB (or grey) picture; an alpha channel is dropped. `quality` is
// 1..100. Throws Error when the picture cannot be encoded.
std::string encodeJpeg(const Picture& picture, int quality = 82);

}  // namespace tavrin

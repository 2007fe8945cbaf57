#pragma once
// PNG encoding for pictures handed to generation servers, where the time to make the file
// counts more than its size: every row takes the "up" filter (cheap, and what makes photographs
// compress at all at the fastest level) and libdeflate compresses at its fastest level. Measured
// on the frame pictures, that is several times faster than libvips' PNG writer at compression 1,
// at a size close to it.
#include <string>

#include "core/media/picture.h"

namespace tavrin {

// 8-bit PNG bytes (RGB, RGBA, or grey for one or two channels). `level` is libdeflate's compression level: 0 stores the rows
// uncompressed, 1 is the fastest that compresses.
std::string encodePng(const Picture& picture, int level = 1);

}  // namespace tavrin

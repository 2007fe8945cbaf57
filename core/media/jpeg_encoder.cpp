/*
 * Encodes a Picture as JPEG with libvips, starting the library first. Any alpha band is dropped,
 * and the remaining bands are tagged greyscale or sRGB. Library errors are cleared and rethrown as
 * Error.
 */
#include "core/media/jpeg_encoder.h"

#include <fmt/format.h>
#include <glib.h>
#include <vips/vips8>

#include "core/base/error.h"
#include "core/media/image_library.h"

namespace tavrin {

std::string encodeJpeg(const Picture& picture, int quality) {
  if (picture.empty()) throw Error("Cannot encode an empty picture");
  startImageLibrary();
  try {
    // The image reads the caller's pixels in place; the encoded bytes are copied out.
    vips::VImage image = vips::VImage::new_from_memory(const_cast<uint8_t*>(picture.pixels()), picture.byteSize(),
                                                       picture.width(), picture.height(), picture.channels(),
                                                       VIPS_FORMAT_UCHAR);
    // Alpha is the last band, so keeping the first channels−1 bands drops it: RGBA 4 gives RGB 3,
    // and grey plus alpha 2 gives grey 1.
    if (picture.channels() == 2 || picture.channels() == 4)
      image = image.extract_band(0, vips::VImage::option()->set("n", picture.channels() - 1));
    image = image.copy(vips::VImage::option()->set(
        "interpretation", image.bands() == 1 ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB));
    // "strip" leaves metadata out of the output.
    VipsBlob* blob = image.jpegsave_buffer(vips::VImage::option()->set("Q", quality)->set("strip", true));
    size_t size = 0;
    const void* data = vips_blob_get(blob, &size);
    std::string bytes(static_cast<const char*>(data), size);
    // The bytes were copied into the string above, so the blob can be released before returning.
    vips_area_unref(VIPS_AREA(blob));
    return bytes;
  } catch (const vips::VError& e) {
    // Clearing the library's error buffer keeps this failure's text out of later error messages.
    vips_error_clear();
    throw Error(fmt::format("Cannot encode the picture as JPEG: {}", e.what()));
  }
}

}  // namespace tavrin

#include "core/media/picture_decoder.h"

#include <fmt/format.h>
#include <glib.h>
#include <vips/vips8>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "core/base/ascii.h"
#include "core/base/error.h"
#include "core/base/utf8.h"
#include "core/media/image_library.h"

namespace tavrin {

namespace {

bool looksLikeText(std::string_view head) {
  for (unsigned char c : head)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
  // The quote may end inside a character.
  return isValidUtf8(head.substr(0, utf8CompletePrefix(head)));
}

}  // namespace

// The libvips library starts once per process, whichever thread uses it first.
void startImageLibrary() {
  static std::once_flag once;
  static std::string failure;
  std::call_once(once, [] {
    if (VIPS_INIT("tavrin") != 0) {
      failure = vips_error_buffer();
      vips_error_clear();
      return;
    }
    // Every picture is decoded once and kept by its caller; a cache of operations would only
    // hold memory.
    vips_cache_set_max(0);
    // A damaged file's details reach the caller in the failure; the library's own warnings
    // would only repeat them on standard error.
    g_log_set_handler("VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
                      nullptr);
  });
  if (!failure.empty()) throw Error("The image library could not start: " + failure);
}

namespace {

std::string firstLine(std::string text) {
  const auto end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  return std::string(asciiTrim(text));
}

// A short quote of text that is not a picture, so the message shows what came instead.
std::string quoteStart(std::string_view bytes) {
  std::string_view head = utf8Head(asciiTrim(bytes.substr(0, 400)), 60);
  std::string quoted;
  for (char c : head) quoted += (c == '\n' || c == '\r' || c == '\t') ? ' ' : c;
  return quoted + (head.size() < asciiTrim(bytes).size() ? "…" : "");
}

std::string notAPicture(std::string_view bytes) {
  if (bytes.empty()) return "Not a picture: empty data";
  const std::string_view kind = sniffContent(bytes);
  const std::string size = fmt::format("{} bytes", bytes.size());
  if (kind.ends_with("text")) return fmt::format("Not a picture: {} \"{}\" ({})", kind, quoteStart(bytes), size);
  if (!kind.empty())
    return fmt::format("Unsupported picture format: {} ({}); PNG, JPEG and WebP are read", kind, size);
  std::string head;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i)
    head += fmt::format("{}{:02x}", i ? " " : "", static_cast<unsigned char>(bytes[i]));
  return fmt::format("Not a picture: unknown data starting {} ({})", head, size);
}

vips::VImage load(std::string_view kind, std::string_view bytes) {
  // The blob points at the caller's bytes; the pixels are copied out before they go away.
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  auto options = [] {
    return vips::VImage::option()
        ->set("access", VIPS_ACCESS_SEQUENTIAL)
        // A truncated file must fail, not come out grey at the bottom.
        ->set("fail_on", VIPS_FAIL_ON_TRUNCATED);
  };
  try {
    vips::VImage image = kind == "PNG"    ? vips::VImage::pngload_buffer(blob, options())
                         : kind == "JPEG" ? vips::VImage::jpegload_buffer(blob, options())
                                          : vips::VImage::webpload_buffer(blob, options());
    vips_area_unref(VIPS_AREA(blob));
    return image;
  } catch (...) {
    vips_area_unref(VIPS_AREA(blob));
    throw;
  }
}

// 8-bit sRGB with three or four bands, upright.
vips::VImage normalised(vips::VImage image) {
  if (image.get_typeof(VIPS_META_ORIENTATION) != 0 && image.get_int(VIPS_META_ORIENTATION) > 1)
    image = image.autorot();
  const VipsInterpretation space = image.interpretation();
  if (space != VIPS_INTERPRETATION_sRGB || image.format() != VIPS_FORMAT_UCHAR) {
    if (space == VIPS_INTERPRETATION_MULTIBAND || space == VIPS_INTERPRETATION_MATRIX ||
        space == VIPS_INTERPRETATION_FOURIER || space == VIPS_INTERPRETATION_HISTOGRAM) {
      image = image.cast(VIPS_FORMAT_UCHAR);
    } else {
      image = image.colourspace(VIPS_INTERPRETATION_sRGB);
      if (image.format() != VIPS_FORMAT_UCHAR) image = image.cast(VIPS_FORMAT_UCHAR);
    }
  }
  if (image.bands() == 1) image = image.bandjoin({image, image});
  else if (image.bands() == 2) image = image[0].bandjoin({image[0], image[0], image[1]});
  else if (image.bands() > 4) image = image.extract_band(0, vips::VImage::option()->set("n", 4));
  return image;
}

// The pixels, computed on this thread strip by strip from the top (as the sequential loaders
// want). A job already decodes its pictures side by side; the library's own worker threads
// would only add hand-offs, each one a wait on a busy machine.
Picture computedHere(const vips::VImage& image) {
  const int width = image.width(), height = image.height(), bands = image.bands();
  const size_t stride = static_cast<size_t>(width) * bands;
  // Not zeroed: every byte is written below.
  std::shared_ptr<uint8_t> pixels(new uint8_t[stride * height], std::default_delete<uint8_t[]>());
  std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> region(vips_region_new(image.get_image()),
                                                            [](VipsRegion* r) { g_object_unref(r); });
  constexpr int kStripRows = 64;
  for (int top = 0; top < height; top += kStripRows) {
    VipsRect strip{0, top, width, std::min(kStripRows, height - top)};
    if (vips_region_prepare(region.get(), &strip) != 0) throw vips::VError();
    for (int y = top; y < top + strip.height; ++y)
      std::memcpy(pixels.get() + stride * y, VIPS_REGION_ADDR(region.get(), 0, y), stride);
  }
  return Picture(width, height, bands, std::move(pixels));
}

}  // namespace

std::string_view sniffContent(std::string_view bytes) {
  if (bytes.empty()) return "empty data";
  if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return "PNG";
  if (bytes.starts_with("\xff\xd8\xff")) return "JPEG";
  if (bytes.starts_with("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "WebP";
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return "GIF";
  if (bytes.starts_with("BM")) return "BMP";
  if (bytes.starts_with(std::string_view("II*\0", 4)) || bytes.starts_with(std::string_view("MM\0*", 4)))
    return "TIFF";
  if (bytes.starts_with("%PDF")) return "PDF";
  if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp") {
    const std::string_view brand = bytes.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "AVIF";
    if (brand.starts_with("hei") || brand.starts_with("mif")) return "HEIF";
    return "MP4 video";
  }
  std::string_view text = bytes.substr(0, 512);
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  text = asciiTrim(text);
  if (!looksLikeText(text)) return "";
  const std::string lower = asciiLower(text);
  if (lower.starts_with("<")) {
    if (lower.find("<svg") != std::string::npos) return "SVG text";
    if (lower.find("<html") != std::string::npos || lower.starts_with("<!doctype html")) return "HTML text";
    return "XML text";
  }
  if (lower.starts_with("{") || lower.starts_with("[")) return "JSON text";
  return "text";
}

Picture decodePicture(std::string_view bytes) {
  const std::string_view kind = sniffContent(bytes);
  if (kind != "PNG" && kind != "JPEG" && kind != "WebP") throw Error(notAPicture(bytes));
  startImageLibrary();
  try {
    vips::VImage image = load(kind, bytes);
    if (image.width() > kMaxPictureSide || image.height() > kMaxPictureSide ||
        static_cast<int64_t>(image.width()) * image.height() > kMaxPicturePixels)
      throw Error(fmt::format("Picture too large: {}×{} pixels", image.width(), image.height()));
    image = normalised(std::move(image));
    return computedHere(image);
  } catch (const vips::VError& e) {
    vips_error_clear();
    const std::string reason = firstLine(e.what());
    throw Error(fmt::format("Damaged {} picture{}{}", kind, reason.empty() ? "" : ": ", reason));
  }
}

}  // namespace tavrin

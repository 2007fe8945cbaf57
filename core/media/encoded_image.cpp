/*
 * Holds a picture either as PNG bytes made here or as a base64 data: address kept exactly as it
 * came, along with the offset where that address's base64 text begins. Each accessor produces the
 * form it is asked for on demand: it decodes or slices the address, or encodes the bytes.
 */
#include "core/media/encoded_image.h"

#include "core/base/ascii.h"
#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/media/picture_decoder.h"

namespace tavrin {

EncodedImage EncodedImage::fromPng(std::string bytes) {
  EncodedImage image;
  image.bytes_ = std::move(bytes);
  return image;
}

EncodedImage EncodedImage::fromDataUrl(std::string url) {
  const size_t comma = url.find(',');
  // The "data:" prefix must match exactly, while ";base64" is matched without regard to case, and
  // only in the header before the first comma.
  if (url.rfind("data:", 0) != 0 || comma == std::string::npos ||
      !asciiLower(std::string_view(url).substr(0, comma)).ends_with(";base64"))
    throw Error("Invalid data URL");
  // The address is passed on undecoded; its first bytes still show whether it is a picture.
  const std::string_view text = std::string_view(url).substr(comma + 1);
  std::string head;
  try {
    // Only the first 16 characters or fewer are decoded, rounded down to a multiple of 4: 22
    // characters decode 16 into 12 bytes, and 3 characters decode none, which gives an empty head.
    head = base64Decode(text.substr(0, std::min<size_t>(text.size(), 16) / 4 * 4));
  } catch (const Error&) {
    throw Error("Invalid data URL");
  }
  const std::string_view kind = sniffContent(head);
  if (kind != "PNG" && kind != "JPEG" && kind != "WebP")
    throw Error(text.empty() ? "Not a picture: empty data" : "Not a picture: data URL of " + std::string(url, 0, std::min<size_t>(comma, 60)));
  EncodedImage image;
  image.base64At_ = comma + 1;
  image.dataUrl_ = std::move(url);
  return image;
}

std::string EncodedImage::mimeType() const {
  if (dataUrl_.empty()) return "image/png";
  const size_t end = dataUrl_.find_first_of(";,");
  // Skips the five characters of "data:" and stops at the first ';' or ','. fromDataUrl has
  // already checked for ";base64", so an end is always found.
  return asciiLower(std::string_view(dataUrl_).substr(5, end - 5));
}

std::string EncodedImage::bytes() const {
  if (dataUrl_.empty()) return bytes_;
  return base64Decode(std::string_view(dataUrl_).substr(base64At_));
}

std::string EncodedImage::base64() const {
  if (dataUrl_.empty()) return base64Encode(bytes_);
  return dataUrl_.substr(base64At_);
}

std::string EncodedImage::dataUrl() const {
  if (!dataUrl_.empty()) return dataUrl_;
  return "data:image/png;base64," + base64Encode(bytes_);
}

}  // namespace tavrin

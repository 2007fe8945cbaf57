#pragma once
// A picture ready to hand on to a generation: PNG bytes made here, or a base64 data: address
// passed through as it came. Requests want bare base64 text, uploads want bytes, and only a
// few places want a data: address, so each form is made only when asked for.
#include <string>
#include <string_view>

namespace tavrin {

class EncodedImage {
 public:
  EncodedImage() = default;
  static EncodedImage fromPng(std::string bytes);
  // A "data:<type>;base64,<text>" address, kept unchanged. Fails with an Error when it is not
  // one, or when its bytes are not a PNG, JPEG or WebP picture.
  static EncodedImage fromDataUrl(std::string url);

  bool empty() const { return bytes_.empty() && dataUrl_.empty(); }
  // "image/png" for pictures made here; the address's own type otherwise.
  std::string mimeType() const;
  // The picture's bytes (decoded from the address when it was passed through).
  std::string bytes() const;
  // Bare base64 text: the part of a data: address after the comma.
  std::string base64() const;
  std::string dataUrl() const;

 private:
  std::string bytes_;    // PNG made here
  std::string dataUrl_;  // or an address passed through
  size_t base64At_ = 0;  // where its base64 text starts
};

}  // namespace tavrin

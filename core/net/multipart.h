#pragma once
// A multipart/form-data body: named parts, sent in the order they were added.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

struct MultipartPart {
  std::string name;
  std::string data;  // raw bytes
  std::optional<std::string> filename;
  std::optional<std::string> contentType;
};

class Multipart {
 public:
  // Throws Error when contentType is not a valid media type ("type/subtype[; params]").
  Multipart& addFile(std::string name, std::string data, std::string filename,
                     std::string contentType);
  Multipart& addText(std::string name, std::string value);

  const std::vector<MultipartPart>& parts() const { return parts_; }

 private:
  std::vector<MultipartPart> parts_;
};

// "image/png", "audio/wav; codecs=1": a token, "/", a token, then optional parameters, with no
// control characters anywhere (the value goes into a part header as it is).
bool isValidMediaType(std::string_view contentType);

}  // namespace tavrin

#pragma once
// Reading multipart/form-data bodies as browsers, libcurl and our own client send them: the
// simulated upload and webhook endpoints take their pictures and fields this way.
#include <optional>
#include <string>
#include <vector>

namespace tavrin::sim {

struct SimFormPart {
  std::string name;
  std::optional<std::string> filename;  // set for file parts
  std::string contentType;              // the part's own Content-Type, empty when it has none
  std::string data;
};

// The parts of `body` in the order sent; empty when `contentType` names no boundary. A body cut
// short ends with the last complete part.
std::vector<SimFormPart> parseFormData(const std::string& contentType, const std::string& body);

// The first part named `name`, or nullptr.
const SimFormPart* findFormPart(const std::vector<SimFormPart>& parts, const std::string& name);

// "image/png", "image/jpeg", "image/webp" or "image/gif" from the bytes' signature; empty for
// anything else.
std::string sniffPictureType(const std::string& bytes);

}  // namespace tavrin::sim

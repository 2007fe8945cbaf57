#include "core/net/multipart.h"

#include <fmt/core.h>

#include "core/base/error.h"

namespace tavrin {
namespace {

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

}  // namespace

bool isValidMediaType(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  const size_t semicolon = value.find(';');
  const std::string_view essence = value.substr(0, semicolon);
  const size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  return isToken(essence.substr(0, slash)) && isToken(essence.substr(slash + 1));
}

Multipart& Multipart::addFile(std::string name, std::string data, std::string filename,
                              std::string contentType) {
  if (!isValidMediaType(contentType))
    throw Error(fmt::format("Invalid content type for part \"{}\": {}", name, contentType));
  parts_.push_back({std::move(name), std::move(data), std::move(filename), std::move(contentType)});
  return *this;
}

Multipart& Multipart::addText(std::string name, std::string value) {
  parts_.push_back({std::move(name), std::move(value), std::nullopt, std::nullopt});
  return *this;
}

}  // namespace tavrin

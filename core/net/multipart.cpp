/*
 * Keeps form parts in the order they are added. Text parts carry no filename or content type. File
 * parts carry both, and are refused when their content type fails isValidMediaType. Each add
 * returns the same Multipart, so calls can be chained.
 */
#include "core/net/multipart.h"

#include <fmt/core.h>

#include "core/base/error.h"
#include "core/net/http_syntax.h"

namespace tavrin {
namespace {

}  // namespace

bool isValidMediaType(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Tab is the only control byte let through, so a value holding CR, LF or DEL is refused before
    // it can reach a part header.
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  const size_t semicolon = value.find(';');
  const std::string_view essence = value.substr(0, semicolon);
  const size_t slash = essence.find('/');
  if (slash == std::string_view::npos) return false;
  return isHttpToken(essence.substr(0, slash)) && isHttpToken(essence.substr(slash + 1));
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

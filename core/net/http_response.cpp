/*
 * Answers questions about a received response: header() scans from the end with a case-insensitive
 * comparison so the last repeat wins, text() passes the body and content type to decodeText, and
 * headerMap() keeps the last visible-ASCII value per name.
 */
#include "core/net/http_response.h"

#include <strings.h>

#include "core/net/charset.h"

namespace tavrin {

bool isVisibleAscii(std::string_view value) {
  for (char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // Bytes 0x20 to 0x7E and tab pass; other control bytes, DEL and bytes 0x80 and up fail; an
    // empty value passes.
    if (!((u >= 0x20 && u < 0x7F) || c == '\t')) return false;
  }
  return true;
}

std::string HttpResponse::header(std::string_view name) const {
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (it->first.size() == name.size() &&
        strncasecmp(it->first.data(), name.data(), name.size()) == 0)
      return it->second;
  }
  return {};
}

std::string HttpResponse::text() const { return decodeText(body, contentType()); }

std::map<std::string, std::string> HttpResponse::headerMap() const {
  std::map<std::string, std::string> map;
  for (const auto& [name, value] : headers) {
    // A later value that is not text does not remove an earlier one that is.
    if (isVisibleAscii(value)) map[name] = value;
  }
  return map;
}

}  // namespace tavrin

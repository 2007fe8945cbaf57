#include "core/timeline/draft_source_path.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tavrin {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A "%" not followed by two hexadecimal digits stays as it is.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool dropPrefix(std::string& text, std::string_view prefix) {
  if (text.compare(0, prefix.size(), prefix) != 0) return false;
  text.erase(0, prefix.size());
  return true;
}

bool startsWithDrive(std::string_view text) {
  return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

}  // namespace

std::string draftPathFromSource(const std::string& src) {
  if (src.empty()) return "";
  std::string path = percentDecode(src);
  dropPrefix(path, "http://asset.localhost/") || dropPrefix(path, "https://asset.localhost/") ||
      dropPrefix(path, "asset://localhost/");
  if (dropPrefix(path, "file://")) {
    // file:///C:/x names C:/x; file:///home/x names /home/x.
    if (path.size() >= 3 && path[0] == '/' && startsWithDrive(std::string_view(path).substr(1))) path.erase(0, 1);
  }
  if (startsWithDrive(path)) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

}  // namespace tavrin

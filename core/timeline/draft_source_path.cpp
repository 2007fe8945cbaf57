#include "core/timeline/draft_source_path.h"
#include "core/base/url_codec.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "core/project/project_folders.h"

namespace tavrin {

namespace {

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
  std::string path = percentDecodeLenient(src);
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

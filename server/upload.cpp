/*
 * Checks that an upload name is one plain file-name component and hands the finished temporary
 * file to moveWithoutReplacing for placing in the upload folder.
 */
#include "server/upload.h"

#include "core/base/file_placement.h"
#include "core/base/utf8.h"

namespace tavrin {

namespace fs = std::filesystem;

std::optional<std::string> safeUploadName(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return std::nullopt;
  for (unsigned char c : name) {
    // The byte is unsigned, so UTF-8 lead and continuation bytes (0x80 and up) pass here and are
    // judged by isValidUtf8 instead.
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\') return std::nullopt;
  }
  if (!isValidUtf8(name)) return std::nullopt;
  return std::string(name);
}

fs::path placeUpload(const fs::path& temp, const fs::path& dir, const std::string& name) {
  return moveWithoutReplacing(temp, dir, name);
}

}  // namespace tavrin

/*
 * Maps a file's extension to a Content-Type through two fixed tables, one for the built UI's files
 * and one for project media. lookup lowercases the extension and scans the chosen table in order,
 * returning application/octet-stream when nothing matches.
 */
#include "server/content_type.h"

#include "core/base/ascii.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <utility>

namespace tavrin {
namespace {

using Table = std::pair<std::string_view, std::string_view>;

// Text types carry charset=utf-8; this table also names the HTML, script, style and wasm types
// that the media table leaves out.
constexpr Table kUiTypes[] = {
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".woff2", "font/woff2"},
    {".woff", "font/woff"},
    {".json", "application/json"},
    {".wasm", "application/wasm"},
    {".ico", "image/x-icon"},
    {".txt", "text/plain; charset=utf-8"},
    {".map", "application/json"},
};

// This table has no HTML, JavaScript or CSS entry, so such files under /media fall back to
// octet-stream.
constexpr Table kMediaTypes[] = {
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".webp", "image/webp"},
    {".gif", "image/gif"},
    {".mp4", "video/mp4"},
    {".webm", "video/webm"},
    {".mov", "video/quicktime"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".m4a", "audio/mp4"},
    {".aac", "audio/aac"},
    {".flac", "audio/flac"},
    {".ogg", "audio/ogg"},
    {".json", "application/json"},
    {".txt", "text/plain; charset=utf-8"},
    {".srt", "application/x-subrip"},
};

template <size_t N>
std::string_view lookup(const Table (&table)[N], const std::filesystem::path& file) {
  // extension() keeps the leading dot and takes only the last part: "Clip.TAR.MP4" gives ".mp4". A
  // file with no extension gives an empty string, which matches no entry.
  const std::string ext = asciiLower(file.extension().string());
  for (const auto& [e, type] : table) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::string_view uiContentType(const std::filesystem::path& file) { return lookup(kUiTypes, file); }

std::string_view mediaContentType(const std::filesystem::path& file) {
  return lookup(kMediaTypes, file);
}

}  // namespace tavrin

/*
 * Maps a /media path to the file to serve, and a Range header to the bytes to send.
 */
#include "server/media.h"
#include "core/base/ascii.h"

#include <charconv>
#include <optional>
#include <system_error>

#include "core/base/file_scope.h"
#include "core/base/url_codec.h"

namespace tavrin {

namespace fs = std::filesystem;

ResolvedFile resolveMediaPath(const FileScope& scope, std::string_view encoded) {
  const auto decoded = percentDecode(encoded);
  if (!decoded) return {FileAnswer::badRequest, {}};
  const fs::path path(*decoded);
  if (!path.is_absolute()) return {FileAnswer::forbidden, {}};
  // This check runs after decoding, so an encoded ".." is caught too.
  for (const auto& part : path) {
    if (part == ".." || part == ".") return {FileAnswer::forbidden, {}};
  }
  if (!scope.allows(path)) return {FileAnswer::forbidden, {}};

  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return {FileAnswer::notFound, {}};
  // Serve the resolved file, the one the scope check looked at.
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return {FileAnswer::notFound, {}};
  return {FileAnswer::ok, std::move(resolved)};
}

namespace {

std::optional<uint64_t> parseNumber(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Rejects empty text, signs, trailing characters and values beyond the uint64 range.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

ByteRange parseByteRange(std::string_view header, uint64_t size) {
  ByteRange whole;
  header = asciiTrim(header);
  constexpr std::string_view kUnit = "bytes=";
  // Text that does not start with "bytes=" after trimming, a list with commas, or a range with no
  // dash all mean the whole file.
  if (header.substr(0, kUnit.size()) != kUnit) return whole;
  const std::string_view byteRange = asciiTrim(header.substr(kUnit.size()));
  if (byteRange.find(',') != std::string_view::npos) return whole;
  const auto dash = byteRange.find('-');
  if (dash == std::string_view::npos) return whole;
  const std::string_view a = asciiTrim(byteRange.substr(0, dash));
  const std::string_view b = asciiTrim(byteRange.substr(dash + 1));

  ByteRange r;
  r.kind = ByteRange::part;
  if (a.empty()) {  // the last n bytes
    const auto n = parseNumber(b);
    if (!n) return whole;
    // Suffix form, for a file of 1000 bytes: "bytes=-300" gives 700 to 999, "bytes=-5000" gives 0
    // to 999, and "bytes=-0", or any suffix of an empty file, gives 416.
    if (*n == 0 || size == 0) return {ByteRange::unsatisfiable};
    r.first = *n >= size ? 0 : size - *n;
    r.last = size - 1;
    return r;
  }
  const auto first = parseNumber(a);
  if (!first) return whole;
  std::optional<uint64_t> last;
  if (!b.empty()) {
    last = parseNumber(b);
    // A reversed range such as "bytes=5-2" is ignored, and the whole file is sent.
    if (!last || *last < *first) return whole;
  }
  // A start at or past the end is 416, so any "a-" on an empty file is 416 too, which keeps size -
  // 1 below from wrapping.
  if (*first >= size) return {ByteRange::unsatisfiable};
  r.first = *first;
  r.last = (!last || *last >= size) ? size - 1 : *last;
  return r;
}

}  // namespace tavrin

#pragma once
// POST /upload?name=<file name>: the name a file may be stored under, and its placing into
// the upload folder without overwriting anything ("a.png" → "a (1).png").
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The name when it is a plain file name: not empty, at most 255 bytes of UTF-8, no path
// separators, no control characters, not "." or "..". nullopt otherwise.
std::optional<std::string> safeUploadName(std::string_view name);

// Moves the finished temporary file (in `dir`) to dir/name, or to the first free
// "stem (n).ext"; never replaces an existing file, even when uploads race. Returns the final
// path; throws Error when the file cannot be placed.
std::filesystem::path placeUpload(const std::filesystem::path& temp,
                                  const std::filesystem::path& dir, const std::string& name);

}  // namespace tavrin

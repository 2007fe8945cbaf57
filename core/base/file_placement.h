#pragma once
// Putting a file into a media folder without ever replacing another one: a name already in use
// gets "stem (1).ext", "stem (2).ext", ... The name is claimed by a rename that refuses to
// replace, so two jobs saving "a.png" at once still end with two files.
#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

// The n-th candidate: 0 → name, 1 → "stem (1).ext", ...
std::string numberedFileName(const std::string& name, int n);

// Writes the bytes to a flushed temporary file in `dir`, then gives it `name` or the first free
// numbered name. Returns the final path; throws Error when the file cannot be written (no
// temporary file is left behind).
std::filesystem::path writeWithoutReplacing(const std::filesystem::path& dir, const std::string& name,
                                            std::string_view bytes);

// Moves a finished file into `dir` under `name` or the first free numbered name; a file on
// another file system is copied (and flushed) first and removed once placed. Returns the final
// path; throws Error when it cannot be placed (the source then stays where it was).
std::filesystem::path moveWithoutReplacing(const std::filesystem::path& source,
                                           const std::filesystem::path& dir, const std::string& name);

}  // namespace tavrin

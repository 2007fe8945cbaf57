#pragma once
// Content types by file extension (case-insensitive).
#include <filesystem>
#include <string_view>

namespace tavrin {

// Types of the built UI's files; unknown extensions are application/octet-stream.
std::string_view uiContentType(const std::filesystem::path& file);

// Types of project media served by /media. Only media and plain data types are named: a page
// or script that sits in a project folder is served as bytes, never as something to run.
std::string_view mediaContentType(const std::filesystem::path& file);

}  // namespace tavrin

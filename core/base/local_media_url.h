#pragma once
// The local media URL: the form in which records refer to files of a project,
// http://asset.localhost/<percent-encoded absolute path>.
#include <filesystem>
#include <string>

namespace tavrin {

std::string localMediaUrl(const std::filesystem::path& path);
// The path of a local media URL (or the text itself when it is a plain path).
std::string pathFromLocalMediaUrl(const std::string& url);

}  // namespace tavrin

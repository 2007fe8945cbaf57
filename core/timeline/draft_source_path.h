#pragma once
// The file path the draft editor opens for a clip's source: local media URLs and file URLs
// become paths (with backslashes on drive-letter paths); remote and object URLs pass through.
#include <string>

namespace tavrin {

// Percent-decodes the text, drops "http://asset.localhost/", "https://asset.localhost/" or
// "asset://localhost/", then "file:///" or "file://", and writes a drive-letter path with
// backslashes. A POSIX path keeps its leading "/".
std::string draftPathFromSource(const std::string& src);

}  // namespace tavrin

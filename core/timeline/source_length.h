#pragma once
// The length a placed sound or video clip takes: its source's playable length, read from the
// file's headers. Only local files in the allowed folders are opened.
#include <optional>
#include <string>

namespace tavrin {

class FileScope;

// Seconds of a local media URL or path the scope allows; nothing when the source is elsewhere,
// cannot be read or does not say how long it plays.
std::optional<double> measureSourceLength(const std::string& src, const FileScope& scope);

}  // namespace tavrin

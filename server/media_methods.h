#pragma once
// Bridge methods that read media files for drawing: media.peaks (a waveform's bars) and
// media.thumbnail (a video frame as a small cached JPEG). Files are named by local media URL or
// path and must lie in the allowed folders; decoding runs on the job pool, and only bars and an
// address cross the bridge, never the media's bytes.
#include <filesystem>

namespace tavrin {

class RpcRegistry;
class FileScope;

// `thumbnailFolder` holds the cached pictures; it must lie in `scope` so /media serves them.
void registerMediaMethods(RpcRegistry& rpc, const FileScope& scope, const std::filesystem::path& thumbnailFolder);

}  // namespace tavrin

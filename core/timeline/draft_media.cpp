/*
 * Finds the pixel size of pictures from their first header bytes, and the size and length of other
 * media through probeMedia, for each distinct local clip source. Answers go into a process-wide
 * map keyed by path and picture flag. They are reused only while the file's size and nanosecond
 * modification time still match. One mutex guards the map, which is emptied whole when full.
 */
#include "core/timeline/draft_media.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "core/base/ascii.h"
#include "core/base/file_scope.h"
#include "core/media/media_probe.h"
#include "core/timeline/draft_source_path.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// JPEG headers may carry large metadata blocks before the frame header.
constexpr size_t kHeaderBytes = 1 << 20;

// Big- and little-endian readers at a byte offset; callers make sure the bytes exist.
uint32_t be16(std::string_view b, size_t at) {
  return (static_cast<uint8_t>(b[at]) << 8) | static_cast<uint8_t>(b[at + 1]);
}
uint32_t be32(std::string_view b, size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }
uint32_t le16(std::string_view b, size_t at) {
  return static_cast<uint8_t>(b[at]) | (static_cast<uint8_t>(b[at + 1]) << 8);
}
uint32_t le24(std::string_view b, size_t at) { return le16(b, at) | (static_cast<uint8_t>(b[at + 2]) << 16); }

// Zero or more than one million on either side gives nothing.
std::optional<std::pair<int, int>> sized(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0 || w > 1'000'000 || h > 1'000'000) return std::nullopt;
  return std::pair<int, int>(static_cast<int>(w), static_cast<int>(h));
}

// Walks marker segments from just after SOI. Standalone markers have no length; others carry a
// two-byte length that counts itself, so the next marker is 2 + length further. A start-of-frame
// marker (C0 to CF except C4, C8, CC) has height at +5 and width at +7: an APP1 at 2 with length
// 16 puts the frame at 20, height at 25, width at 27.
std::optional<std::pair<int, int>> jpegSize(std::string_view b) {
  size_t at = 2;
  // Requiring at + 9 inside the buffer guarantees the width bytes at +7 and +8.
  while (at + 9 < b.size()) {
    if (static_cast<uint8_t>(b[at]) != 0xFF) return std::nullopt;
    const uint8_t marker = static_cast<uint8_t>(b[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    const uint32_t length = be16(b, at + 2);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) return sized(be16(b, at + 7), be16(b, at + 5));
    if (length < 2) return std::nullopt;
    at += 2 + length;
  }
  return std::nullopt;
}

// Offsets count from the RIFF start, with the chunk tag at 12. VP8 has 14-bit width and height at
// 26 and 28. VP8L packs width−1 and height−1 in 14 bits each after its signature byte. VP8X stores
// them as 24-bit values at 24 and 27, so a stored 767 gives 768.
std::optional<std::pair<int, int>> webpSize(std::string_view b) {
  // 30 bytes cover the highest offset read, b[29].
  if (b.size() < 30) return std::nullopt;
  const std::string_view chunk = b.substr(12, 4);
  if (chunk == "VP8 " && static_cast<uint8_t>(b[23]) == 0x9D && static_cast<uint8_t>(b[24]) == 0x01 &&
      static_cast<uint8_t>(b[25]) == 0x2A)
    return sized(le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF);
  if (chunk == "VP8L" && static_cast<uint8_t>(b[20]) == 0x2F) {
    const uint32_t bits = le16(b, 21) | (le16(b, 23) << 16);
    return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
  }
  if (chunk == "VP8X") return sized(le24(b, 24) + 1, le24(b, 27) + 1);
  return std::nullopt;
}

// What probing a file found (nothing when it could not be read), while the file stays the same.
struct Probed {
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds
  std::optional<DraftMedia> media;
};
constexpr size_t kMaxProbed = 50'000;

std::mutex probedMutex;
std::unordered_map<std::string, Probed>& probed() {
  static std::unordered_map<std::string, Probed> files;
  return files;
}

bool isPictureName(const std::string& path) {
  const std::string ext = asciiLower(fs::path(path).extension().string());
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp" || ext == ".gif";
}

}  // namespace

DraftCanvas draftCanvasFor(const std::string& aspectRatio) {
  if (aspectRatio == "9:16") return {1080, 1920, "9:16"};
  if (aspectRatio == "1:1") return {1080, 1080, "1:1"};
  return {};
}

std::optional<fs::path> localFileOfSource(const std::string& src) {
  const std::string path = draftPathFromSource(src);
  // Only absolute POSIX paths count as local files.
  if (path.empty() || path[0] != '/') return std::nullopt;
  return fs::path(path);
}

std::optional<std::pair<int, int>> pictureSizeOfFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string head(64, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<size_t>(in.gcount()));
  const std::string_view b = head;
  if (b.size() >= 24 && b.substr(0, 8) == "\x89PNG\r\n\x1a\n" && b.substr(12, 4) == "IHDR")
    return sized(be32(b, 16), be32(b, 20));
  if (b.size() >= 10 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a")) return sized(le16(b, 6), le16(b, 8));
  if (b.size() >= 16 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return webpSize(b);
  if (b.size() >= 4 && static_cast<uint8_t>(b[0]) == 0xFF && static_cast<uint8_t>(b[1]) == 0xD8) {
    std::string more(kHeaderBytes - head.size(), '\0');
    in.read(more.data(), static_cast<std::streamsize>(more.size()));
    head.append(more, 0, static_cast<size_t>(in.gcount()));
    return jpegSize(head);
  }
  return std::nullopt;
}

namespace {

std::optional<DraftMedia> readMedia(const fs::path& file, bool picture) {
  DraftMedia media;
  if (picture) {
    const auto size = pictureSizeOfFile(file);
    if (!size) return std::nullopt;
    media.width = size->first;
    media.height = size->second;
    return media;
  }
  const MediaProbe probe = probeMedia(file);
  if (!probe.playable()) return std::nullopt;
  if (probe.hasVideo) {
    media.width = probe.width;
    media.height = probe.height;
  }
  // Seconds to microseconds, rounded: 1.5 s gives 1,500,000.
  media.duration = static_cast<int64_t>(std::llround(probe.durationSeconds * 1'000'000));
  return media;
}

std::optional<DraftMedia> readMediaKept(const fs::path& file, bool picture) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Whole nanoseconds: 1 s and 5 ns give 1,000,000,005.
  const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  // The picture flag is part of the key because one path is read differently as a picture and as
  // media.
  const std::string key = file.string() + (picture ? "\n1" : "\n0");
  {
    std::lock_guard lock(probedMutex);
    auto it = probed().find(key);
    if (it != probed().end() && it->second.size == st.st_size && it->second.modified == modified)
      return it->second.media;
  }
  // Probing runs without the lock so a slow file does not stall other threads; two threads missing
  // on one file may both probe it, and the later write stays.
  Probed entry{st.st_size, modified, readMedia(file, picture)};
  std::lock_guard lock(probedMutex);
  // Emptied whole rather than trimmed, which keeps the map at no more than kMaxProbed entries.
  if (probed().size() >= kMaxProbed) probed().clear();
  probed()[key] = entry;
  return entry.media;
}

}  // namespace

void forgetProbedDraftMedia() {
  std::lock_guard lock(probedMutex);
  probed().clear();
}

DraftMediaBySource probeDraftMedia(const TrackList& tracks, const FileScope* scope) {
  DraftMediaBySource found;
  std::unordered_set<std::string> tried;
  for (const auto& track : tracks) {
    if (track->type == "text") continue;
    for (const auto& clip : track->clips) {
      // Deduplicated by source text, so a source left out as remote or out of scope is not looked
      // at again.
      if (clip->src.empty() || !tried.insert(clip->src).second) continue;
      const auto file = localFileOfSource(clip->src);
      if (!file || (scope && !scope->allows(*file))) continue;
      // A picture when the track or clip says image or the name has a picture extension; anything
      // else goes through probeMedia.
      const bool picture = track->type == "image" || clip->type == "image" || isPictureName(file->string());
      if (const auto media = readMediaKept(*file, picture)) found.emplace(clip->src, *media);
    }
  }
  return found;
}

}  // namespace tavrin

/*
 * Builds minimal PNG, JPEG, WebP, GIF and WAV files byte by byte and checks the sizes read from
 * headers, which sources probeDraftMedia reads or leaves out, the scope filter, reading a changed
 * file again, and the canvas for each ratio.
 */
#include "core/timeline/draft_media.h"

#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/file_scope.h"
#include "core/base/local_media_url.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Byte writers matching the reader: big-endian for PNG and JPEG, little-endian for GIF, WebP and
// WAV.
std::string be16(int v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 255)}; }
std::string be32(int v) { return be16(v >> 16) + be16(v & 0xFFFF); }
std::string le16(int v) { return {static_cast<char>(v & 255), static_cast<char>(v >> 8)}; }
std::string le24(int v) { return le16(v & 0xFFFF) + std::string(1, static_cast<char>(v >> 16)); }
std::string le32(int v) { return le16(v & 0xFFFF) + le16(v >> 16); }

std::string png(int w, int h) {
  // Signature, then the IHDR chunk with length 13, width at offset 16 and height at 20: 29 bytes
  // in all.
  return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(w) + be32(h) + std::string(5, '\0');
}
// A JPEG with a metadata block before its frame header.
std::string jpeg(int w, int h) {
  // The APP1 block of length 16 moves the frame header to offset 20, where precision 8 comes
  // before height and then width.
  return std::string("\xFF\xD8\xFF\xE1", 4) + be16(16) + std::string(14, 'x') + std::string("\xFF\xC0", 2) + be16(17) +
         std::string(1, 8) + be16(h) + be16(w) + std::string(12, '\0');
}
std::string webpExtended(int w, int h) {
  // Stores width−1 and height−1 as VP8X does; 30 bytes, exactly the reader's minimum.
  return "RIFF" + le32(30) + "WEBP" + "VP8X" + le32(10) + std::string(4, '\0') + le24(w - 1) + le24(h - 1);
}
std::string gif(int w, int h) { return "GIF89a" + le16(w) + le16(h) + std::string(4, '\0'); }
// One second of 8 kHz 16-bit mono silence.
std::string wav() {
  const int bytes = 16000;
  // 8000 samples a second at 2 bytes each, so 16,000 data bytes last one second, hence the
  // 1,000,000 µs expected below.
  return "RIFF" + le32(36 + bytes) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) +
         le16(16) + "data" + le32(bytes) + std::string(bytes, '\0');
}

TEST(DraftMedia, ReadsPictureSizesFromTheirHeaders) {
  test::TempDir dir;
  // Twenty PNG bytes stop short of the 24 the reader needs; a zero width fails the range check;
  // text and an empty file match no signature.
  const std::vector<std::pair<std::string, std::optional<std::pair<int, int>>>> cases = {
      {png(1080, 1920), std::pair(1080, 1920)},
      {jpeg(1280, 720), std::pair(1280, 720)},
      {webpExtended(768, 1024), std::pair(768, 1024)},
      {gif(64, 48), std::pair(64, 48)},
      {png(1080, 1920).substr(0, 20), std::nullopt},  // cut short
      {png(0, 10), std::nullopt},
      {"<html>not a picture</html>", std::nullopt},
      {"", std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const fs::path file = dir / ("p" + std::to_string(i));
    writeFileAtomic(file, cases[i].first);
    EXPECT_EQ(pictureSizeOfFile(file), cases[i].second) << i;
  }
  EXPECT_EQ(pictureSizeOfFile(dir / "missing.png"), std::nullopt);
}

TEST(DraftMedia, ProbesEachLocalSourceOnceAndLeavesOutWhatItCannotRead) {
  test::TempDir dir;
  writeFileAtomic(dir / "scene.png", png(1080, 1920));
  writeFileAtomic(dir / "line.wav", wav());
  const std::string scene = localMediaUrl(dir / "scene.png");
  const std::string line = (dir / "line.wav").string();
  // Each clip here is left out for a different reason: an empty source, a remote URL, a missing
  // file, and a clip on a text track.
  const json tracks = json::parse(R"([
    {"id": "v", "type": "video", "clips": [
      {"id": "a", "startTime": 0, "duration": 3, "type": "image", "src": ""},
      {"id": "b", "startTime": 3, "duration": 3, "type": "video", "src": "https://cdn.example.com/a.mp4"},
      {"id": "c", "startTime": 6, "duration": 3, "type": "video", "src": "/nowhere/x.mp4"}]},
    {"id": "s", "type": "text", "clips": [{"id": "t", "startTime": 0, "duration": 1, "type": "text", "src": "/x"}]}])");
  TrackList list = tracksFromJson(tracks);
  list.push_back(tracksFromJson(json::array({{{"id", "a"}, {"type", "audio"}, {"clips", {
      {{"id", "l"}, {"startTime", 0}, {"duration", 1}, {"type", "audio"}, {"src", line}},
      {{"id", "p"}, {"startTime", 1}, {"duration", 1}, {"type", "image"}, {"src", scene}}}}}}))[0]);

  // Only the WAV (read as sound, so width 0) and the PNG (a picture by its clip type) are read.
  const DraftMediaBySource media = probeDraftMedia(list);
  ASSERT_EQ(media.size(), 2u);
  EXPECT_EQ(media.at(scene).width, 1080);
  EXPECT_EQ(media.at(scene).height, 1920);
  EXPECT_EQ(media.at(line).width, 0);
  EXPECT_EQ(media.at(line).duration, 1'000'000);

  // Sources come from the interface: files outside the allowed places are not read.
  FileScope scope;
  scope.addRoot(dir / "elsewhere");
  // The scope is checked before the kept answers are looked up, so the earlier results do not come
  // back.
  EXPECT_TRUE(probeDraftMedia(list, &scope).empty());
  scope.addRoot(dir.path());
  EXPECT_EQ(probeDraftMedia(list, &scope).size(), 2u);

  // Answers are kept while a file stays the same; a changed file is read again.
  writeFileAtomic(dir / "scene.png", png(1920, 1080) + "more");
  // The four extra bytes change the file size, so the kept answer no longer matches even if the
  // modification time reads the same.
  EXPECT_EQ(probeDraftMedia(list).at(scene).width, 1920);
}

TEST(DraftMedia, TheCanvasFollowsTheProjectsRatio) {
  // "16:9" and the empty ratio both fall through to the default 1920×1080 "original".
  const std::vector<std::tuple<std::string, int, int, std::string>> cases = {
      {"9:16", 1080, 1920, "9:16"}, {"1:1", 1080, 1080, "1:1"}, {"16:9", 1920, 1080, "original"},
      {"", 1920, 1080, "original"}};
  for (const auto& [ratio, w, h, name] : cases) {
    const DraftCanvas c = draftCanvasFor(ratio);
    EXPECT_EQ(std::tuple(c.width, c.height, c.ratio), std::tuple(w, h, name)) << ratio;
  }
}

}  // namespace
}  // namespace tavrin

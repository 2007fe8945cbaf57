// Probing clips and sound the way a finished job's download is checked: real files made by the
// ComfyUI simulator's writers, and files that only look like media.
#include "core/media/media_probe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "core/testsupport/temp_dir.h"
#include "tools/sim/clip_writer.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

using ::testing::HasSubstr;

// Binary mode writes the bytes unchanged; an empty string leaves an empty file.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(MediaProbe, ReadsLengthAndPictureSizeOfAClip) {
  test::TempDir dir;
  struct Case {
    int width, height, frames;
    double seconds;  // the simulator's clips run at 8 frames a second
  };
  // Expected lengths follow from 8 frames a second: 16 frames give 2.0 s and 4 give 0.5 s. The
  // second clip is taller than wide, so swapped width and height would fail.
  for (const Case& c : {Case{64, 48, 16, 2.0}, Case{48, 80, 4, 0.5}}) {
    const auto clip = dir / ("clip " + std::to_string(c.frames) + ".mp4");
    sim::writeMp4(clip, c.width, c.height, c.frames);
    const MediaProbe probe = probeMedia(clip);
    ASSERT_TRUE(probe.playable()) << probe.error;
    EXPECT_TRUE(probe.isVideo());
    EXPECT_EQ(probe.width, c.width);
    EXPECT_EQ(probe.height, c.height);
    EXPECT_FALSE(probe.hasAudio);
    // 0.15 s is a little over one frame (0.125 s at 8 frames a second).
    EXPECT_NEAR(probe.durationSeconds, c.seconds, 0.15) << c.frames;
  }
}

TEST(MediaProbe, ReadsLengthOfSound) {
  test::TempDir dir;
  const auto voice = dir / "voice.wav";
  writeBytes(voice, sim::makeWav(1.5, 440.0, 8000));
  const MediaProbe probe = probeMedia(voice);
  ASSERT_TRUE(probe.playable()) << probe.error;
  EXPECT_TRUE(probe.hasAudio);
  EXPECT_FALSE(probe.hasVideo);
  EXPECT_FALSE(probe.isVideo());
  // The expected 1.5 s matches the length passed to makeWav; sound is checked far more tightly
  // than clips.
  EXPECT_NEAR(probe.durationSeconds, 1.5, 0.01);
}

// A name with a colon stays a file name, not a protocol.
TEST(MediaProbe, ReadsAFileWhoseNameLooksLikeAnAddress) {
  test::TempDir dir;
  // openMediaInput prefixes "file:", so "http:" here stays part of the file name.
  const auto clip = dir / "http:clip.mp4";
  sim::writeMp4(clip, 32, 32, 8);
  const MediaProbe probe = probeMedia(clip);
  ASSERT_TRUE(probe.isVideo()) << probe.error;
  EXPECT_NEAR(probe.durationSeconds, 1.0, 0.15);
}

TEST(MediaProbe, RefusesWhatIsNotPlayableMedia) {
  test::TempDir dir;
  const auto whole = dir / "whole.mp4";
  sim::writeMp4(whole, 64, 48, 16);
  const std::string clip = readBytes(whole);
  // Index first, as servers write clips for streaming: cut short, the headers still look whole.
  const std::string streamable = sim::clipBytes({.width = 64, .height = 48, .frames = 16, .faststart = true});
  const std::string wav = sim::makeWav(1.0, 440.0, 8000);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cases reach different refusals in probeMedia. The cut clips are damaged files. The 90%
  // streamable clip keeps whole headers, so only the check that every indexed sample lies inside
  // the file catches it. Text, HTML, JSON, PNG and the playlist are formats outside the container
  // list. The empty file is stopped by the size check before opening.
  const Case cases[] = {
      {"half.mp4", clip.substr(0, clip.size() / 2)},
      {"head.mp4", clip.substr(0, 40)},
      {"streamable-cut.mp4", streamable.substr(0, streamable.size() * 9 / 10)},
      {"notes.txt", "Shot 1: the hero walks in.\nShot 2: she turns.\n"},
      {"answer.mp4", "<html><body>502 Bad Gateway</body></html>"},
      {"error.mp4", R"({"error": "not found"})"},
      {"frame.png", sim::makePng(16, 16, 200, 100, 50)},
      {"list.m3u8", "#EXTM3U\n#EXTINF:2.0,\nwhole.mp4\n#EXT-X-ENDLIST\n"},
      {"cut.wav", wav.substr(0, 30)},
      {"empty.mp4", ""},
  };
  // All files share one folder; the names differ, so no case overwrites another.
  for (const Case& c : cases) {
    writeBytes(dir / c.name, c.bytes);
    const MediaProbe probe = probeMedia(dir / c.name);
    EXPECT_FALSE(probe.playable()) << c.name;
    EXPECT_FALSE(probe.isVideo()) << c.name;
    // Every refusal names the file, so the message prefix alone identifies which case failed.
    EXPECT_THAT(probe.error, HasSubstr("Not a playable media file: " + std::string(c.name))) << c.name;
    // hasAudio and the length stay unset because probeMedia resets the whole result before setting
    // the error.
    EXPECT_FALSE(probe.hasAudio) << c.name;
    EXPECT_EQ(probe.durationSeconds, 0) << c.name;
  }
}

TEST(MediaProbe, NamesAMissingFile) {
  test::TempDir dir;
  // The folder itself is not a regular file, so it is reported as not found, just like a missing
  // path.
  for (const auto& path : {dir / "gone.mp4", dir.path()}) {
    const MediaProbe probe = probeMedia(path);
    EXPECT_FALSE(probe.playable());
    EXPECT_THAT(probe.error, HasSubstr("Media file not found: " + path.string()));
  }
}

}  // namespace
}  // namespace tavrin

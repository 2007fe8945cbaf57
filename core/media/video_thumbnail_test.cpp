// Thumbnails of the simulator's clips: the frame at the asked time, scaled, written once.
#include "core/media/video_thumbnail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/media/picture_decoder.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Mean brightness of a column band of the picture, [from, to) as fractions of its width.
double brightness(const Picture& p, double from, double to) {
  double sum = 0;
  int n = 0;
  for (int y = 0; y < p.height(); ++y)
    for (int x = static_cast<int>(from * p.width()); x < static_cast<int>(to * p.width()); ++x, ++n)
      for (int c = 0; c < 3; ++c) sum += p.row(y)[x * p.channels() + c] / 3.0;
  return sum / n;
}

// The simulator's clip: a light block crosses a gradient (darker on the left) once a second
// (8 frames), then again; the last frame has it on the right.
TEST(VideoThumbnail, TheFrameAtTheTimeScaledToTheWidth) {
  test::TempDir dir;
  sim::writeMp4(dir / "shot.mp4", 128, 96, 16);
  VideoThumbnails thumbnails(dir / "cache");
  std::map<double, std::pair<double, double>> sides;  // time: brightness of the left and right eighths
  for (double at : {0.0, 0.875, 1.0, 100.0}) {
    SCOPED_TRACE(at);
    const fs::path file = thumbnails.thumbnail(dir / "shot.mp4", at, 64);
    EXPECT_EQ(file.parent_path(), dir / "cache");
    EXPECT_EQ(file.extension(), ".jpg");
    const Picture picture = decodePicture(readFile(file));
    EXPECT_EQ(picture.width(), 64);
    EXPECT_EQ(picture.height(), 48);
    sides[at] = {brightness(picture, 0, 0.125), brightness(picture, 0.875, 1)};
  }
  EXPECT_GT(sides[0].first, sides[0.875].first + 5);    // the block on the left first
  EXPECT_GT(sides[0.875].second, sides[0].second + 5);  // then on the right
  EXPECT_NEAR(sides[1].first, sides[0].first, 3);        // the second pass begins again
  EXPECT_NEAR(sides[100].second, sides[0.875].second, 3);  // past the end: the last frame
}

TEST(VideoThumbnail, EachPictureIsMadeOnce) {
  test::TempDir dir;
  sim::writeMp4(dir / "shot.mp4", 64, 48, 8);
  VideoThumbnails thumbnails(dir / "cache");
  const fs::path first = thumbnails.thumbnail(dir / "shot.mp4", 0.5, 32);
  EXPECT_EQ(thumbnails.thumbnail(dir / "shot.mp4", 0.5, 32), first);
  EXPECT_EQ(thumbnails.made(), 1u);
  EXPECT_NE(thumbnails.thumbnail(dir / "shot.mp4", 0.5, 48), first);
  EXPECT_NE(thumbnails.thumbnail(dir / "shot.mp4", 0.25, 32), first);
  // Never wider than the video.
  EXPECT_EQ(decodePicture(readFile(thumbnails.thumbnail(dir / "shot.mp4", 0, 1024))).width(), 64);
  EXPECT_EQ(thumbnails.made(), 4u);

  // A new version of the file gets new pictures.
  sim::writeMp4(dir / "shot.mp4", 64, 48, 4);
  fs::last_write_time(dir / "shot.mp4", fs::last_write_time(dir / "shot.mp4") + std::chrono::seconds(2));
  EXPECT_NE(thumbnails.thumbnail(dir / "shot.mp4", 0.5, 32), first);
}

TEST(VideoThumbnail, FilesWithoutPicturesAreRefused) {
  test::TempDir dir;
  writeFileAtomic(dir / "voice.wav", sim::makeWav(0.5));
  writeFileAtomic(dir / "broken.mp4", "not a clip");
  VideoThumbnails thumbnails(dir / "cache");
  for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
           {"voice.wav", "No video in voice.wav"}, {"broken.mp4", "Cannot read the video broken.mp4"},
           {"gone.mp4", "Media file not found"}}) {
    try {
      thumbnails.thumbnail(dir / name, 0, 64);
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(message));
    }
  }
  EXPECT_FALSE(fs::exists(dir / "cache") && !fs::is_empty(dir / "cache"));
}

}  // namespace
}  // namespace tavrin

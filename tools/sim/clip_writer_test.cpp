// The simulators' clips: what they hold, and what the writer refuses.
#include "tools/sim/clip_writer.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tools/sim/clip_facts.h"

namespace tavrin {
namespace {

using sim::ClipShape;

// Each case goes through the cache and is read back with readClipFacts; the expected sizes show
// odd sizes cut to even and the 16-pixel minimum.
TEST(ClipWriter, WritesTheAskedClip) {
  struct Case {
    ClipShape shape;
    int width, height;  // odd sizes are cut to even ones
    const char* codec;
  };
  const Case cases[] = {
      {{.width = 33, .height = 17, .frames = 1, .fps = 25}, 32, 16, "h264"},
      {{.width = 100, .height = 60, .frames = 50, .fps = 12.5, .faststart = false}, 100, 60, "h264"},
      {{.width = 8, .height = 8, .frames = 3, .fps = 16, .codec = "vp9"}, 16, 16, "vp9"},
      {{.width = 64, .height = 48, .frames = 10, .fps = 25, .minBytes = 3 << 20}, 64, 48, "h264"},
  };
  for (const Case& c : cases) {
    const std::string bytes = sim::clipBytes(c.shape);
    EXPECT_GE(bytes.size(), c.shape.minBytes);
    const sim::ClipFacts clip = sim::readClipFacts(bytes);
    ASSERT_EQ(clip.error, "");
    EXPECT_EQ(clip.codec, c.codec);
    EXPECT_EQ(clip.width, c.width);
    EXPECT_EQ(clip.height, c.height);
    EXPECT_EQ(clip.frames, c.shape.frames);
    EXPECT_NEAR(clip.fps, c.shape.fps, 0.01);
    // Duration is expected as frames over fps: 50 / 12.5 = 4 seconds.
    EXPECT_NEAR(clip.seconds, c.shape.frames / c.shape.fps, 0.01);
    EXPECT_EQ(clip.indexFirst, c.shape.faststart);
  }
  const ClipShape again = cases[1].shape;
  // The second identical request is served from the cache and must give the same bytes.
  EXPECT_EQ(sim::clipBytes(again), sim::clipBytes(again));
}

// Each shape differs from the defaults in one field, and each must throw std::invalid_argument
// before anything is encoded.
TEST(ClipWriter, RefusesSizesLengthsRatesAndCodecsOutOfRange) {
  const ClipShape refused[] = {
      {.width = 0}, {.height = 4097}, {.frames = 0}, {.frames = 10001}, {.fps = 0}, {.fps = 241}, {.codec = "hevc"},
      {.minBytes = (size_t(1) << 30) + 1},
  };
  for (const ClipShape& shape : refused)
    EXPECT_THROW(sim::clipBytes(shape), std::invalid_argument) << shape.width << "x" << shape.height << " " << shape.frames;
}

}  // namespace
}  // namespace tavrin

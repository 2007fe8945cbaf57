// The clip rules that need no backend: frames for a duration per workflow kind, and the shot
// length a measured clip sets.
#include "core/pipeline/video_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/comfyui/builtin_workflows.h"

namespace tavrin {
namespace {

// Sets only the fields videoFrames reads: id, formula and fps.
MappedWorkflow workflow(const char* id, std::optional<std::string> formula, std::optional<double> fps = {}) {
  MappedWorkflow w;
  w.id = id;
  w.formula = std::move(formula);
  w.fps = fps;
  return w;
}

TEST(VideoFrames, FollowTheWorkflowsFormula) {
  const MappedWorkflow ltx = workflow("ltx2_first_frame", "ltx", 25);
  const MappedWorkflow wan = workflow("wan2_2_i2v", "wan", 16);
  const MappedWorkflow custom30 = workflow("my-video", "custom", 30);
  const MappedWorkflow customNoFps = workflow("my-video", "custom");
  // An fps of 0 counts as none, so this custom workflow falls back to the default count.
  const MappedWorkflow customZeroFps = workflow("my-video", "custom", 0);
  // The standard formula ignores its fps of 30 and stays at 25.
  const MappedWorkflow standard = workflow("std-video", "standard", 30);
  // No formula but the built-in id: the 16-per-second count at 25 fps, e.g. 5 s → 80 + 1 = 81.
  const MappedWorkflow wanWithoutFormula = workflow("wan2_2_i2v", std::nullopt);
  // An unknown id without a formula takes the snap8 default despite its fps of 12.
  const MappedWorkflow plain = workflow("plugin-video", std::nullopt, 12);
  struct Case {
    const char* id;
    const MappedWorkflow* w;
    double seconds;
    VideoFrames frames;
  };
  // Worked traces: ltx at 5 s is 125 → snap8 129. Wan at 5 s is 80 + 1 = 81. custom30 at 4 s is
  // 120 frames at 30 fps. A null workflow at 5 s is plain round(125).
  const Case cases[] = {
      {"ltx2_first_frame", &ltx, 5, {129, 25}},  // round(125 / 8) = 16
      {"ltx2_first_frame", &ltx, 3, {73, 25}},   // 75 / 8 = 9.375
      {"ltx2_first_frame", &ltx, 0.1, {1, 25}},  // 2.5 → 3, 3 / 8 rounds to 0
      {"ltx2_first_frame", &ltx, 0.2, {9, 25}},  // 5 / 8 rounds to 1
      {"ltx2_first_frame", &ltx, 4.8, {121, 25}},  // 120 / 8 = 15
      {"ltx2_first_frame", &ltx, 1.5, {41, 25}},  // 37.5 → 38, 38 / 8 → 5
      {"ltx2_first_frame", &ltx, 0, {1, 25}},
      {"wan2_2_i2v", &wan, 5, {81, 16}},
      {"wan2_2_i2v", &wan, 3, {49, 16}},
      {"wan2_2_i2v", &wan, 2.5, {41, 16}},
      {"wan2_2_i2v", &wan, 0.1, {3, 16}},  // 1.6 → 2
      {"my-video", &custom30, 4, {120, 30}},
      {"my-video", &custom30, 0.25, {8, 30}},  // 7.5 rounds up
      {"my-video", &customNoFps, 5, {129, 25}},
      {"my-video", &customZeroFps, 5, {129, 25}},
      {"std-video", &standard, 5, {125, 25}},
      {"std-video", &standard, 0.1, {3, 25}},
      {"wan2_2_i2v", &wanWithoutFormula, 5, {81, 25}},
      {"plugin-video", &plain, 5, {129, 25}},
      {"gone", nullptr, 5, {125, 25}},
      {"gone", nullptr, 0.3, {8, 25}},  // 7.5 rounds up
      {"wan2_2_i2v", nullptr, 5, {125, 25}},
  };
  for (const Case& c : cases) {
    const VideoFrames got = videoFrames(c.id, c.w, c.seconds);
    EXPECT_EQ(got.count, c.frames.count) << c.id << " " << c.seconds;
    EXPECT_EQ(got.fps, c.frames.fps) << c.id << " " << c.seconds;
  }
}

// The built-in records' own formula and fps must give the documented 5 s counts.
TEST(VideoFrames, TheBuiltinWorkflowsAsTheStoreListsThem) {
  for (const auto& [id, frames] : {std::pair{kLtxFirstFrameId, VideoFrames{129, 25}},
                                   std::pair{kWanFirstLastFrameId, VideoFrames{81, 16}}}) {
    const auto builtin = findBuiltinVideoWorkflow(id);
    ASSERT_TRUE(builtin);
    const MappedWorkflow w = workflow(id, builtin->formula, builtin->fps);
    EXPECT_EQ(videoFrames(id, &w, 5), frames) << id;
  }
}

TEST(VideoFrames, UnreadableLengthsStayBounded) {
  const MappedWorkflow ltx = workflow("ltx2_first_frame", "ltx", 25);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Negative and NaN lengths count as 0, so ltx still gives snap8(0) = 1 while an unknown workflow
  // gives 0.
  EXPECT_EQ(videoFrames("ltx2_first_frame", &ltx, -3).count, 1);
  EXPECT_EQ(videoFrames("ltx2_first_frame", &ltx, nan).count, 1);
  EXPECT_EQ(videoFrames("gone", nullptr, nan).count, 0);
  // Infinity is not finite and counts as 0, whereas 1e300 is capped at a day: 25 × 86400 frames.
  EXPECT_EQ(videoFrames("gone", nullptr, inf).count, 0);
  EXPECT_EQ(videoFrames("gone", nullptr, 1e300).count, 25 * 24 * 3600);
}

TEST(ShotDuration, FollowsAClipThatDiffersByMoreThanHalfASecond) {
  using json = nlohmann::json;
  struct Case {
    json shot;
    double clip;
    std::optional<double> duration;
  };
  // Exactly 0.5 apart keeps the shot. Numeric text counts as a length, while unreadable text, null
  // or a missing duration let the clip's length win. A clip length of zero or below, or NaN,
  // changes nothing.
  const Case cases[] = {
      {{{"duration", 3}}, 5.3, 5.3},
      {{{"duration", 5}}, 5.4, std::nullopt},  // 0.4 apart
      {{{"duration", 3}}, 3.5, std::nullopt},  // exactly half a second
      {{{"duration", 3}}, 3.6, 3.6},
      {{{"duration", 5}}, 4.4, 4.4},
      {{{"duration", 5}}, 5.04, std::nullopt},
      {{{"duration", 3}}, 5.04, 5.0},
      {{{"duration", 3}}, 5.05, 5.1},     // halves round up
      {{{"duration", 8}}, 5.166666, 5.2},
      {{{"duration", "3"}}, 5.3, 5.3},    // a length written as text
      {{{"duration", "5"}}, 5.2, std::nullopt},
      {{{"duration", 3.2}}, 3.6, std::nullopt},
      {{{"description", "no length"}}, 4.04, 4.0},
      {{{"duration", nullptr}}, 4.04, 4.0},
      {{{"duration", "about five"}}, 5.0, 5.0},
      {{{"duration", 3}}, 0, std::nullopt},  // clip length unknown
      {{{"duration", 3}}, -1, std::nullopt},
      {{{"duration", 3}}, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = correctedShotDuration(c.shot, c.clip);
    ASSERT_EQ(got.has_value(), c.duration.has_value()) << c.shot.dump() << " " << c.clip;
    if (got) {
      // DOUBLE_EQ tolerates the tiny error of values such as 5.3 rounded to one decimal.
      EXPECT_DOUBLE_EQ(*got, *c.duration) << c.shot.dump() << " " << c.clip;
    }
  }
}

}  // namespace
}  // namespace tavrin

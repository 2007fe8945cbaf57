// The rules of frames that need no backend: the camera prompt, the prompt a generation sends,
// the picture size of a project ratio, and what new and restored pictures do to the history.
#include "core/pipeline/frame_rules.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "core/pipeline/angle_prompt.h"

namespace tavrin {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// The cases sit on both sides of each bound. Horizontal 22 is still front and 23 front-right; 337
// is front-left and 338 front again; 360 and -90 show that angles wrap. Vertical -15 is eye-level
// and -16 low-angle. Zoom below 2 is a wide shot, 2 up to 5.9 a medium shot, and 6 a close-up.
TEST(AnglePrompt, SectorsElevationsAndDistancesChangeAtTheirBounds) {
  struct Case {
    double h, v, zoom;
    const char* prompt;
  };
  const Case cases[] = {
      {0, 0, 5, "<sks> front view eye-level shot medium shot"},
      {22, 0, 5, "<sks> front view eye-level shot medium shot"},
      {23, 0, 5, "<sks> front-right quarter view eye-level shot medium shot"},
      {360, 0, 5, "<sks> front view eye-level shot medium shot"},
      {337, 0, 5, "<sks> front-left quarter view eye-level shot medium shot"},
      {338, 0, 5, "<sks> front view eye-level shot medium shot"},
      {-90, 0, 5, "<sks> left side view eye-level shot medium shot"},
      {180, 0, 5, "<sks> back view eye-level shot medium shot"},
      {0, -15, 5, "<sks> front view eye-level shot medium shot"},
      {0, -16, 5, "<sks> front view low-angle shot medium shot"},
      {0, 15, 5, "<sks> front view elevated shot medium shot"},
      {0, 45, 5, "<sks> front view high-angle shot medium shot"},
      {0, 89, 5, "<sks> front view high-angle shot medium shot"},
      {0, 0, 1.9, "<sks> front view eye-level shot wide shot"},
      {0, 0, 2, "<sks> front view eye-level shot medium shot"},
      {0, 0, 5.9, "<sks> front view eye-level shot medium shot"},
      {0, 0, 6, "<sks> front view eye-level shot close-up"},
      {270, 0, 1, "<sks> left side view eye-level shot wide shot"},
  };
  // Streaming the inputs names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(buildAnglePrompt(c.h, c.v, c.zoom), c.prompt) << c.h << " " << c.v << " " << c.zoom;
}

TEST(AnglePrompt, ASettingWithoutZoomIsAMediumShot) {
  // Only horizontal and enable are set, so the expected text shows that the setting's defaults for
  // zoom and vertical land in the medium and eye-level bands.
  const CameraSetting s = cameraSettingOf({{"horizontal", 90}, {"enable", true}});
  EXPECT_TRUE(s.enable);
  EXPECT_EQ(buildAnglePrompt(s.horizontal, s.vertical, s.zoom), "<sks> right side view eye-level shot medium shot");
  // A null setting comes back disabled.
  EXPECT_FALSE(cameraSettingOf(json(nullptr)).enable);
}

TEST(FramePrompt, CompositionPositionsAndSceneWords) {
  // The expected words are spelled out here rather than taken from frame_rules.cpp, so changing
  // them there means changing them here too.
  const std::string composition =
      "(cinematic composition, correct relative scale, natural perspective:1.2), depth of field, spatial coherence";
  const std::string closeUp = " (depth of field:1.2), perfect blending, realistic lighting";
  const std::string scale =
      " (realistic relative scale:1.4), (character placed within environment:1.2), (natural spatial relationship), "
      "perfect lighting match";
  struct Case {
    const char* name;
    std::string prompt, description;
    std::vector<std::string> names;
    bool scene, api;
    std::string expected;
  };
  // The description is trimmed when the prompt is empty; an API run gets no positions; without a
  // scene, even a close-up prompt gets no scene words; and the close-up check is case-blind and
  // matches inside longer words.
  const Case cases[] = {
      {"nothing at all", "", "", {}, false, false, composition},
      {"the description stands in", "", "  雨夜街头  ", {}, false, false, "雨夜街头, " + composition},
      {"positions of two characters", "对峙", "", {"阿明", "小红"}, false, false,
       "对峙, " + composition + "。图2中左1是阿明，左2是小红。"},
      {"an API workflow gets no positions", "对峙", "", {"阿明"}, false, true, "对峙, " + composition},
      {"半身 with a scene: close-up words", "半身像", "", {}, true, false, "半身像, " + composition + closeUp},
      {"半身 without a scene: no scale words", "半身像", "", {}, false, false, "半身像, " + composition},
      {"Close-Up in capitals counts", "A Close-Up of her", "", {}, true, false, "A Close-Up of her, " + composition + closeUp},
      {"inside a longer word counts", "headlights", "", {}, true, false, "headlights, " + composition + closeUp},
      {"otherwise scale words", "街道全景", "", {"阿明"}, true, false,
       "街道全景, " + composition + "。图2中左1是阿明。" + scale},
  };
  for (const auto& c : cases)
    EXPECT_EQ(framePrompt(c.prompt, c.description, c.names, c.scene, c.api), c.expected) << c.name;
}

TEST(FrameSize, ShortSideIs720AndBothAreEven) {
  // "abc" has no colon and "0:9" has a zero side, so both fall back to the default. 4:3 gives 960,
  // 21:9 gives 1680, and a square is the special 1024 × 1024.
  const std::pair<std::string, FrameSize> cases[] = {
      {"16:9", {1280, 720}}, {"9:16", {720, 1280}}, {"4:3", {960, 720}},  {"21:9", {1680, 720}},
      {"1:1", {1024, 1024}}, {"", {720, 1280}},     {"abc", {720, 1280}}, {"0:9", {720, 1280}},
      {"7:5", {1008, 720}},
  };
  for (const auto& [ratio, size] : cases) EXPECT_EQ(frameSize(ratio), size) << ratio;
}

TEST(FrameHistory, ANewPictureKeepsTwentyAndNeverRepeatsTheNewest) {
  // The current picture "a" is not yet in the history, so it goes in front.
  json shot = {{"startFrameImageUrl", "a"}, {"startFrameImageHistory", {"b", "c"}}};
  EXPECT_EQ(historyAfterGeneration(shot, Frame::start), json({"a", "b", "c"}));
  // Now "a" already heads the history, so nothing is added.
  shot["startFrameImageHistory"] = {"a", "b"};
  EXPECT_EQ(historyAfterGeneration(shot, Frame::start), json({"a", "b"}));
  // The main image stands in for a missing first frame; the end frame has no stand-in.
  EXPECT_EQ(historyAfterGeneration({{"imageUrl", "m"}}, Frame::start), json({"m"}));
  EXPECT_EQ(historyAfterGeneration({{"imageUrl", "m"}}, Frame::end), json::array());
  // Twenty entries plus the replaced picture make 21, so the cap drops h19 and leaves h18 last.
  json full = json::array();
  for (int i = 0; i < 20; ++i) full.push_back("h" + std::to_string(i));
  const json after = historyAfterGeneration({{"endFrameImageUrl", "new"}, {"endFrameImageHistory", full}}, Frame::end);
  ASSERT_EQ(after.size(), 20u);
  EXPECT_EQ(after.front(), "new");
  EXPECT_EQ(after.back(), "h18");
}

TEST(FrameHistory, RestoringPutsTheReplacedPictureInFront) {
  // The first frame and imageUrl agree, and both are expected to move to the restored picture.
  const json shot = {{"startFrameImageUrl", "now"}, {"imageUrl", "now"}, {"startFrameImageHistory", {"a", "b", "c"}}};
  const json changes = restoreChanges(shot, Frame::start, "b");
  EXPECT_EQ(changes["startFrameImageUrl"], "b");
  EXPECT_EQ(changes["imageUrl"], "b");
  EXPECT_EQ(changes["startFrameImageHistory"], json({"now", "a", "c"}));
  // Without a frame the entry simply leaves the history; an end frame leaves imageUrl alone.
  const json end = restoreChanges({{"endFrameImageHistory", {"x", "y"}}}, Frame::end, "y");
  EXPECT_EQ(end, json({{"endFrameImageUrl", "y"}, {"endFrameImageHistory", {"x"}}}));
  // A url that is not in the history throws instead of returning changes.
  EXPECT_THROW(restoreChanges(shot, Frame::start, "elsewhere"), Error);
}

}  // namespace
}  // namespace tavrin

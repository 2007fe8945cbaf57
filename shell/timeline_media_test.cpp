// The timeline's media on the whole program: a sound dropped on a track plays for its own
// length, and its waveform and a video's thumbnail come through the bridge from the allowed
// folders, the thumbnail into a folder that /media serves.
#include <gtest/gtest.h>

#include "core/base/atomic_file.h"
#include "core/base/local_media_url.h"
#include "core/media/test_sound.h"
#include "shell/app_test_support.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

using json = nlohmann::json;

class TimelineMedia : public ::testing::Test, public test::ServingApp {
 protected:
  json result(const std::string& method, const json& params = json::object()) {
    const json answer = call(method, params);
    EXPECT_TRUE(answer.contains("result")) << method << " " << params.dump() << ": " << answer.dump();
    return answer.value("result", json());
  }
};

TEST_F(TimelineMedia, DroppedSoundTakesItsLengthAndDrawsItsWaveform) {
  const auto voice = dir() / "data" / "line.wav";
  test::writeTestWav(voice, {{1.5, 16384}, {1.5, 8192}}, 22050, 1);
  const std::string url = localMediaUrl(voice);

  const json dropped = result("timeline.dropOnTrack",
                              {{"trackId", "t2"}, {"payload", {{"type", "audio"}, {"name", "台词"}, {"url", url}}}, {"startTime", 1}});
  const json clips = state("timeline-storage")["tracks"][1]["clips"];
  ASSERT_EQ(clips.size(), 1u);
  EXPECT_EQ(clips[0]["id"], dropped["clipId"]);
  EXPECT_NEAR(clips[0]["duration"].get<double>(), 3.0, 0.01);
  EXPECT_NEAR(state("timeline-storage")["contentEnd"].get<double>(), 4.0, 0.01);

  EXPECT_EQ(result("media.peaks", {{"url", url}, {"bars", 2}}), json({{"peaks", {0.5, 0.25}}, {"duration", 3.0}}));
  const json outside = call("media.peaks", {{"url", localMediaUrl(dir() / "elsewhere.wav")}, {"bars", 2}});
  EXPECT_EQ(outside["error"]["message"], "Access denied: " + (dir() / "elsewhere.wav").string() + " is outside the allowed folders");
}

TEST_F(TimelineMedia, AThumbnailLandsInTheCacheFolderOfTheLocalData) {
  const auto clip = dir() / "data" / "shot.mp4";
  sim::writeMp4(clip, 64, 48, 8);
  const json answer = result("media.thumbnail", {{"url", localMediaUrl(clip)}, {"atSeconds", 0.25}, {"width", 32}});
  const std::filesystem::path file = pathFromLocalMediaUrl(answer["url"]);
  EXPECT_EQ(file.parent_path(), dir() / "data" / "local" / "cache" / "thumbnails");
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

}  // namespace
}  // namespace tavrin

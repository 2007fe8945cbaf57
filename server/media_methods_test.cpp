// media.peaks and media.thumbnail as the UI calls them: files named by local media URL inside the
// allowed folders only, answers that fit the description, the picture served from its folder.
#include "server/media_methods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/base/app_loop.h"
#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/media/test_sound.h"
#include "core/testsupport/temp_dir.h"
#include "server/rpc_test_support.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Each test gets a fresh temporary root as the only allowed folder, a running loop, and a
// two-thread pool behind the registry.
class MediaMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scope.addRoot(root.path());
    loop.start();
    registerMediaMethods(rpc, scope, root / "cache" / "thumbnails");
    // The expected peaks of 0.5 and 0.25 and the 2.0-second duration in PeaksOfALocalFile come
    // from this file.
    test::writeTestWav(root / "voice line.wav", {{1, 16384}, {1, 8192}});
    sim::writeMp4(root / "shot.mp4", 64, 48, 8);
  }
  void TearDown() override {
    // The pool is joined before the loop stops, so no job is still running when the loop goes
    // away.
    jobs.join();
    loop.stop();
  }
  json call(const std::string& method, const json& params) { return test::callAndWait(rpc, method, params); }

  test::TempDir root;
  FileScope scope;
  AppLoop loop;
  JobPool jobs{2};
  RpcRegistry rpc{loop, jobs};
};

TEST_F(MediaMethodsTest, PeaksOfALocalFile) {
  const std::string url = localMediaUrl(root / "voice line.wav");
  EXPECT_EQ(call("media.peaks", {{"url", url}, {"bars", 2}}),
            json({{"result", {{"peaks", {0.5, 0.25}}, {"duration", 2.0}}}}));
  // A plain path works as the url too; asking for 4 seconds of a 2-second file makes the last two
  // bars 0.
  EXPECT_EQ(call("media.peaks", {{"url", (root / "voice line.wav").string()}, {"bars", 4}, {"seconds", 4}}),
            json({{"result", {{"peaks", {0.5, 0.25, 0, 0}}, {"duration", 2.0}}}}));
  // Zero bars is refused as invalid params.
  EXPECT_EQ(call("media.peaks", {{"url", url}, {"bars", 0}})["error"]["code"], rpc::kInvalidParams);
}

TEST_F(MediaMethodsTest, FilesOutsideTheAllowedFoldersAreRefused) {
  test::TempDir elsewhere;
  test::writeTestWav(elsewhere / "secret.wav", {{1, 100}});
  sim::writeMp4(elsewhere / "secret.mp4", 64, 48, 4);
  // A link inside the root that points outside must be refused too.
  fs::create_symlink(elsewhere / "secret.wav", root / "link.wav");
  // Three cases: a file outside, a link leading outside, and a ".." path that leaves the root.
  for (const fs::path& file : {elsewhere / "secret.wav", root / "link.wav", root / ".." / "x.wav"}) {
    SCOPED_TRACE(file);
    const json peaks = call("media.peaks", {{"url", localMediaUrl(file)}, {"bars", 4}});
    // Access errors come back with the system error code, not invalid params.
    EXPECT_EQ(peaks["error"]["code"], rpc::kSystemError);
    EXPECT_THAT(peaks["error"]["message"].get<std::string>(), HasSubstr("Access denied"));
  }
  const json thumbnail = call("media.thumbnail", {{"url", localMediaUrl(elsewhere / "secret.mp4")},
                                                  {"atSeconds", 0}, {"width", 32}});
  EXPECT_THAT(thumbnail["error"]["message"].get<std::string>(), HasSubstr("Access denied"));
  // A refused call must not create the thumbnail folder.
  EXPECT_FALSE(fs::exists(root / "cache"));
}

TEST_F(MediaMethodsTest, AThumbnailIsALocalMediaUrlOfACachedJpeg) {
  const json answer =
      call("media.thumbnail", {{"url", localMediaUrl(root / "shot.mp4")}, {"atSeconds", 0.5}, {"width", 32}});
  const fs::path file = pathFromLocalMediaUrl(answer["result"]["url"].get<std::string>());
  EXPECT_EQ(file.parent_path(), root / "cache" / "thumbnails");
  EXPECT_TRUE(scope.allows(file));  // so /media serves it
  EXPECT_GT(fs::file_size(file), 100u);
  // Asking again gives the same answer, url included.
  EXPECT_EQ(call("media.thumbnail", {{"url", localMediaUrl(root / "shot.mp4")}, {"atSeconds", 0.5}, {"width", 32}}),
            answer);
  const json notVideo = call("media.thumbnail", {{"url", localMediaUrl(root / "voice line.wav")},
                                                 {"atSeconds", 0}, {"width", 32}});
  // The message names the file by its base name only.
  EXPECT_EQ(notVideo["error"]["message"], "No video in voice line.wav");
}

}  // namespace
}  // namespace tavrin

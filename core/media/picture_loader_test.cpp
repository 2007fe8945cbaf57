#include "core/media/picture_loader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/file_scope.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/media/png_encoder.h"
#include "core/media/test_pictures.h"
#include "core/testsupport/log_capture.h"
#include "core/testsupport/temp_dir.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

class LoaderFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "projects");
    fs::create_directories(tmp / "elsewhere");
    scope.addRoot(tmp / "projects");
    png = encodePng(test::gradientPicture(40, 30));
  }
  std::string put(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
    return localMediaUrl(path);
  }

  test::TempDir tmp;
  FileScope scope;
  std::string png;
};

TEST_F(LoaderFolders, ReadsEveryFormOfTheSamePicture) {
  PictureLoader loader(&scope);
  const std::string local = put(tmp / "projects/a b.png", png);
  const nlohmann::json sources[] = {
      local,
      "data:image/png;base64," + base64Encode(png),
      base64Encode(png),
      nlohmann::json::binary(std::vector<uint8_t>(png.begin(), png.end())),
  };
  for (const auto& source : sources) {
    const Picture p = loader.load(source);
    EXPECT_EQ(p.width(), 40);
    EXPECT_EQ(p.height(), 30);
  }
  EXPECT_TRUE(test::logged("[loadImage] 正在加载: " + local));
  EXPECT_TRUE(test::logged("[getBlobUrlFromLocalAsset] 正在读取文件: " + (tmp / "projects/a b.png").string()));
}

TEST_F(LoaderFolders, RefusesAFileOutsideTheAllowedFolders) {
  PictureLoader loader(&scope);
  const std::string outside = put(tmp / "elsewhere/secret.png", png);
  const std::string sneaky = localMediaUrl((tmp / "projects/../elsewhere/secret.png").string());
  for (const std::string& source : {outside, sneaky}) {
    try {
      loader.load(source);
      ADD_FAILURE() << source << " was read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("outside the allowed folders"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(test::logged("无法加载本地资源: " + outside));
}

TEST_F(LoaderFolders, ReadsAndDecodesEachSourceOnce) {
  PictureLoader loader(&scope);
  const std::string local = put(tmp / "projects/once.png", png);
  const Picture first = loader.load(local);
  fs::remove(tmp / "projects/once.png");
  const Picture again = loader.load(local);
  EXPECT_EQ(again.pixels(), first.pixels());  // the same pixels, not read again
}

TEST_F(LoaderFolders, LoadsSideBySideKeepingEachFailureToItsSource) {
  JobPool pool(2);
  PictureLoader loader(&scope);
  const std::vector<nlohmann::json> sources = {
      put(tmp / "projects/good.png", png),
      put(tmp / "projects/page.png", "<html><body>Not Found</body></html>"),
      localMediaUrl(tmp / "projects/missing.png"),
      put(tmp / "projects/good.png", png),
  };
  const auto loaded = loader.loadAll(sources, &pool);
  ASSERT_EQ(loaded.size(), 4u);
  EXPECT_EQ(loaded[0].picture.width(), 40);
  EXPECT_EQ(loaded[1].error.rfind("Not a picture: HTML text", 0), 0u) << loaded[1].error;
  EXPECT_FALSE(loaded[2].error.empty());
  EXPECT_TRUE(loaded[2].picture.empty());
  EXPECT_EQ(loaded[3].picture.pixels(), loaded[0].picture.pixels());
}

TEST_F(LoaderFolders, StopsWhenTheJobIsCancelled) {
  CancelSource cancel;
  PictureLoader loader(&scope, cancel.token());
  cancel.cancel();
  EXPECT_THROW(loader.load(put(tmp / "projects/x.png", png)), CancelledError);
  EXPECT_THROW(loader.loadAll({base64Encode(png)}, nullptr), CancelledError);
}

}  // namespace
}  // namespace tavrin

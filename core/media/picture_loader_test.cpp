/*
 * Checks PictureLoader on local files under a temporary folder, on inline forms, on the path check
 * against allowed folders, on caching, on cancellation, and over HTTP against a simulated server.
 * Only the projects folder is added to the scope; elsewhere exists to hold files that must be
 * refused. Sharing is checked by comparing pixel pointers, and fetching once by a request counter.
 */
#include "core/media/picture_loader.h"

#include <gtest/gtest.h>

#include <atomic>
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
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

class LoaderFolders : public ::testing::Test {
 protected:
  // Only projects becomes an allowed root; elsewhere holds files that must be refused.
  void SetUp() override {
    fs::create_directories(tmp / "projects");
    fs::create_directories(tmp / "elsewhere");
    scope.addRoot(tmp / "projects");
    png = encodePng(test::gradientPicture(40, 30));
  }
  std::string put(const fs::path& path, const std::string& bytes) {
    // Writes the bytes and returns the local media URL that names the file.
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
  // The same PNG as a local URL, a data: address, bare base64 and raw binary; each must decode to
  // 40 × 30.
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
  // The .. in the path must be resolved before the folder check, or this would pass as inside
  // projects.
  const std::string sneaky = localMediaUrl((tmp / "projects/../elsewhere/secret.png").string());
  for (const std::string& source : {outside, sneaky}) {
    try {
      loader.load(source);
      ADD_FAILURE() << source << " was read";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("outside the allowed folders"), std::string::npos) << e.what();
    }
  }
  // The warning line for a failed local read must name the source.
  EXPECT_TRUE(test::logged("无法加载本地资源: " + outside));
}

TEST_F(LoaderFolders, ReadsAndDecodesEachSourceOnce) {
  PictureLoader loader(&scope);
  const std::string local = put(tmp / "projects/once.png", png);
  const Picture first = loader.load(local);
  // With the file deleted, the second load can only succeed from the cache; equal pixel pointers
  // show the pixels are shared.
  fs::remove(tmp / "projects/once.png");
  const Picture again = loader.load(local);
  EXPECT_EQ(again.pixels(), first.pixels());  // the same pixels, not read again
}

TEST_F(LoaderFolders, LoadsSideBySideKeepingEachFailureToItsSource) {
  JobPool pool(2);
  PictureLoader loader(&scope);
  // The first and last entries are the same URL (put rewrites the file), so the fourth must share
  // the first's pixels. The second is HTML saved under a PNG name, and the third file never
  // exists.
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
  // Cancelled before any call, so both load and loadAll (with no pool) must throw CancelledError
  // instead of recording it.
  cancel.cancel();
  EXPECT_THROW(loader.load(put(tmp / "projects/x.png", png)), CancelledError);
  EXPECT_THROW(loader.loadAll({base64Encode(png)}, nullptr), CancelledError);
}

TEST(PictureLoaderHttp, FetchesAnAddressOnceAndRefusesAnswersThatAreNotPictures) {
  const std::string png = encodePng(test::gradientPicture(40, 30));
  std::atomic<int> fetched{0};
  sim::SimHttpServer server;
  // fetched counts the requests that reach this route, which shows whether the second load used
  // the cache.
  server.route("GET", "/a.png", [&](const sim::SimRequest&) {
    ++fetched;
    return sim::SimResponse::text(png, 200, "image/png");
  });
  // A proxy's error page answered with 200, and a file that is gone.
  server.route("GET", "/page.png", [](const sim::SimRequest&) {
    return sim::SimResponse::text("<html><body>Bad Gateway</body></html>", 200, "text/html");
  });
  // A 404 with an empty body must surface as a request failure, not as a refusal of empty data.
  server.route("GET", "/gone.png", [](const sim::SimRequest&) { return sim::SimResponse::text("", 404); });
  server.start();

  // A null scope is enough because only HTTP addresses are loaded here.
  PictureLoader loader(nullptr);
  const std::string address = server.baseUrl() + "/a.png";
  EXPECT_EQ(loader.load(address).width(), 40);
  EXPECT_EQ(loader.load(address).height(), 30);
  EXPECT_EQ(fetched, 1);
  EXPECT_TRUE(test::logged("[loadImage] 正在加载: " + address));

  const struct {
    std::string path, message;
  } failures[] = {
      {"/page.png", "Not a picture: HTML text"},
      {"/gone.png", "Request failed with status: 404"},
  };
  for (const auto& f : failures) {
    try {
      loader.load(server.baseUrl() + f.path);
      ADD_FAILURE() << f.path << " loaded";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).rfind(f.message, 0), 0u) << e.what();
    }
  }
}

}  // namespace
}  // namespace tavrin

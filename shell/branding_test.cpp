/*
 * Runs applyBrandingToWindow against a window that records each call and a local simulated HTTP
 * server serving a PNG at /icon.png and HTML at /page.html. Tests call jobs.join() before checking
 * icons, because the download runs on the pool while the title is set on the calling thread. Log
 * lines are checked through test::logged after SetUp clears the recent log.
 */
#include "shell/branding.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "shell/window_host.h"
#include "core/testsupport/log_capture.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/sim_http_server.h"
#include "tools/sim/solid_png.h"

namespace tavrin {
namespace {

using test::logged;

// The window as the shell offers it, recording what it was asked to do.
class RecordingWindow : public WindowHost {
 public:
  void setTitle(const std::string& title) override {
    // The lock is needed because setIcon runs on a pool thread while the test thread reads these
    // vectors.
    std::lock_guard lock(mutex);
    titles.push_back(title);
  }
  void setIcon(const std::string& bytes) override {
    // Refusing bytes without the PNG signature makes the HTML page fail inside setIcon, which
    // exercises the logging path.
    if (!bytes.starts_with("\x89PNG")) throw Error("无法识别的图片数据");
    std::lock_guard lock(mutex);
    icons.push_back(bytes);
  }
  std::mutex mutex;
  std::vector<std::string> titles;
  std::vector<std::string> icons;
};

class BrandingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log::clearRecent();
    server.route("GET", "/icon.png", [](const sim::SimRequest&) {
      return sim::SimResponse::text(sim::solidPng(16, 16, 1, 2, 3), 200, "image/png");
    });
    server.route("GET", "/page.html", [](const sim::SimRequest&) {
      return sim::SimResponse::text("<html></html>", 200, "text/html");
    });
    server.start();
  }
  void TearDown() override { server.stop(); }

  sim::SimHttpServer server;
  RecordingWindow window;
  JobPool jobs{1};
};

TEST_F(BrandingTest, AWebIconIsDownloadedAndSetAndTheNameBecomesTheTitle) {
  applyBrandingToWindow({{"app_name", "演示工作室"}, {"window_icon", server.baseUrl() + "/icon.png"}},
                        window, jobs);
  jobs.join();
  ASSERT_EQ(window.titles, std::vector<std::string>{"演示工作室"});
  ASSERT_EQ(window.icons.size(), 1u);
  EXPECT_EQ(window.icons[0], sim::solidPng(16, 16, 1, 2, 3));
}

TEST_F(BrandingTest, LocalIconsAndEmptyNamesLeaveTheWindowAlone) {
  // An empty name sets no title, and a path without an "http" prefix posts no download.
  applyBrandingToWindow({{"app_name", ""}, {"window_icon", "/logo.png"}}, window, jobs);
  applyBrandingToWindow({{"window_icon", "icons/32x32.png"}}, window, jobs);
  jobs.join();
  EXPECT_TRUE(window.titles.empty());
  EXPECT_TRUE(window.icons.empty());
}

TEST_F(BrandingTest, IconsThatCannotBeFetchedOrReadAreLoggedAndTheOldIconStays) {
  // /missing.png has no route, so its response is not ok, while /page.html answers 200 with HTML
  // that setIcon refuses; both end in the same log line.
  for (const std::string path : {"/missing.png", "/page.html"})
    applyBrandingToWindow({{"window_icon", server.baseUrl() + path}}, window, jobs);
  jobs.join();
  EXPECT_TRUE(window.icons.empty());
  EXPECT_TRUE(logged("Failed to set window icon:"));
}

TEST_F(BrandingTest, AWindowThatRefusesIsLogged) {
  struct RefusingWindow : WindowHost {
    void setTitle(const std::string&) override { throw Error("no window"); }
  } refusing;
  // No join is needed here, because the title is set synchronously and the error is logged before
  // the call returns.
  applyBrandingToWindow({{"app_name", "X"}}, refusing, jobs);
  EXPECT_TRUE(logged("Failed to apply window config: no window"));
}

}  // namespace
}  // namespace tavrin

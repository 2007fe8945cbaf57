// Save and register media from a job's point of view: the call comes from another thread, the
// file lands in the project, the record is added on the loop.
#include "core/assets/media_registry.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/local_media_url.h"
#include "core/base/log.h"
#include "core/testsupport/log_capture.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

using test::logged;

// Fixture with a real app loop thread for the registry to post store changes to, a temporary
// project root and a simulated HTTP server for downloads. The members are built in declaration
// order: folders needs dir, and media needs folders, loop and store, so that order must stay.
class MediaRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cleared first so logged() only sees messages from this test.
    log::clearRecent();
    // Started before any save, because registering a record waits on the loop and would otherwise
    // never return.
    loop.start();
    server.route("GET", "/clip.mp4", [](const sim::SimRequest&) {
      sim::SimResponse r;
      // Nine bytes with an embedded NUL, built with the length constructor, so the download case
      // shows binary bodies are kept whole rather than cut at the first zero byte.
      r.body = std::string("MP4\0bytes", 9);
      r.headers = {{"Content-Type", "video/mp4"}};
      return r;
    });
    // Answers 404 for the failed-download case below.
    server.route("GET", "/gone.png", [](const sim::SimRequest&) { return sim::SimResponse::text("no", 404); });
    server.start();
  }
  void TearDown() override {
    server.stop();
    loop.stop();
  }

  json resources() {
    // Read through loop.invoke so the store is read on the thread that changes it, not raced from
    // the test thread.
    return loop.invoke([this] { return store.resources(); });
  }
  fs::path folder(MediaKind kind) const { return folders.mediaFolder("p1", kind); }
  size_t filesIn(const fs::path& dir) const {
    std::error_code ec;
    size_t n = 0;
    // A folder that cannot be opened sets ec and counts as zero, so checks for no saved files also
    // pass when the folder was never created.
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); ++it) ++n;
    return n;
  }

  test::TempDir dir;
  ProjectFolders folders{dir.path()};
  AppLoop loop;
  ResourceStore store;
  MediaRegistry media{folders, loop, store};
  sim::SimHttpServer server;
};

TEST_F(MediaRegistryTest, EveryFormOfDataIsSavedAndRegistered) {
  struct Case {
    MediaData data;
    MediaKind kind;
    std::optional<std::string> name;
    std::string bytes;
  };
  // Covers each form of data: base64 text with an embedded newline that must be skipped to give
  // the expected bytes, a percent-encoded plain data address (%20 becomes a space), a download,
  // and raw bytes.
  const std::vector<Case> cases = {
      {MediaData::address("data:image/png;base64,UE5HIGRh\ndGE="), MediaKind::image, "frame.png", "PNG data"},
      {MediaData::address("data:text/plain,hello%20world"), MediaKind::audio, "line.mp3", "hello world"},
      {MediaData::address(server.baseUrl() + "/clip.mp4"), MediaKind::video, std::nullopt,
       std::string("MP4\0bytes", 9)},
      {MediaData::bytes(std::string("\x89PNG\0\1", 6)), MediaKind::image, std::nullopt, std::string("\x89PNG\0\1", 6)},
  };
  // Index i also locates the record, since each call appends exactly one record and waits for it
  // before returning.
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string url = media.saveAndRegisterMedia("p1", c.data, c.kind, c.name);
    const fs::path path = pathFromLocalMediaUrl(url);
    // The URL must round-trip: turning it into a path and back gives the same text.
    EXPECT_EQ(url, localMediaUrl(path));
    EXPECT_EQ(path.parent_path(), folder(c.kind)) << i;
    EXPECT_EQ(readFile(path), c.bytes) << i;
    if (c.name) {
      EXPECT_EQ(path.filename(), *c.name);
    }

    const json r = resources().at(i);
    EXPECT_EQ(r["storyId"], "p1");
    EXPECT_EQ(r["type"], mediaKindText(c.kind));
    EXPECT_EQ(r["url"], url);
    if (c.name) {
      EXPECT_EQ(r["name"], *c.name);
    } else {
      // Generated names hold the kind and the local date-time; month and day may be one or two
      // digits, the clock fields always two.
      const std::regex generated(std::string("Generated ") + mediaKindText(c.kind) +
                                 R"( \d{4}/\d{1,2}/\d{1,2} \d{2}:\d{2}:\d{2})");
      EXPECT_TRUE(std::regex_match(r["name"].get<std::string>(), generated)) << r["name"];
    }
  }
  // Without a name, the extension is the kind's usual one: raw image bytes get .png and a
  // downloaded clip gets .mp4.
  EXPECT_EQ(fs::path(pathFromLocalMediaUrl(resources()[3]["url"])).extension(), ".png");
  EXPECT_EQ(fs::path(pathFromLocalMediaUrl(resources()[2]["url"])).extension(), ".mp4");
}

TEST_F(MediaRegistryTest, OnlyBareFileNamesAreTaken) {
  struct Case {
    std::string name;
    bool taken;
  };
  // Refused: parent steps, either slash, a drive prefix, an absolute path, a control character,
  // ".." and the empty name. Spaces, non-ASCII letters and a leading dot are accepted as bare
  // names.
  const std::vector<Case> cases = {
      {"../../x.png", false}, {"a/b.png", false}, {"a\\b.png", false}, {"C:x.png", false},
      {"/etc/x.png", false},  {"x\n.png", false}, {"..", false},       {"", false},
      {"a b.png", true},      {"镜头 1.png", true}, {".hidden", true},
  };
  for (const auto& c : cases) {
    if (c.taken) {
      const std::string url = media.saveAndRegisterMedia("p1", MediaData::bytes("x"), MediaKind::image, c.name);
      EXPECT_EQ(fs::path(pathFromLocalMediaUrl(url)), folder(MediaKind::image) / c.name);
    } else {
      EXPECT_THROW(media.saveAndRegisterMedia("p1", MediaData::bytes("x"), MediaKind::image, c.name), Error)
          << c.name;
    }
  }
  // Refusals are logged as "Failed to save and register <kind>:" followed by the error message.
  EXPECT_TRUE(logged("Failed to save and register image: Invalid file name: ../../x.png"));
  // Only the three accepted names left records and files, and nothing was written above the image
  // folder or the projects root.
  EXPECT_EQ(resources().size(), 3u);
  EXPECT_EQ(filesIn(folder(MediaKind::image)), 3u);
  EXPECT_FALSE(fs::exists(dir / "x.png"));
  EXPECT_FALSE(fs::exists(folders.projectsRoot() / "x.png"));
}

TEST_F(MediaRegistryTest, ANameInUseGetsANumberInsteadOfReplacingTheFile) {
  const std::string first = media.saveAndRegisterMedia("p1", MediaData::bytes("one"), MediaKind::image, "a.png");
  const std::string second = media.saveAndRegisterMedia("p1", MediaData::bytes("two"), MediaKind::image, "a.png");
  EXPECT_EQ(fs::path(pathFromLocalMediaUrl(first)), folder(MediaKind::image) / "a.png");
  // The second save of a.png is numbered instead of overwriting the first, yet both records below
  // keep the user's name, so a record's name can differ from its file name.
  EXPECT_EQ(fs::path(pathFromLocalMediaUrl(second)), folder(MediaKind::image) / "a (1).png");
  EXPECT_EQ(readFile(folder(MediaKind::image) / "a.png"), "one");
  EXPECT_EQ(readFile(folder(MediaKind::image) / "a (1).png"), "two");
  const json list = resources();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "a.png");
  EXPECT_EQ(list[1]["name"], "a.png");
}

// Eight threads save the same name at once; distinct URLs and each file holding its own job's
// number show that choosing a free name and writing to it cannot collide between jobs.
TEST_F(MediaRegistryTest, JobsSavingTheSameNameAtOnceKeepEveryFile) {
  constexpr int kJobs = 8;
  std::vector<std::string> urls(kJobs);
  std::vector<std::thread> jobs;
  for (int i = 0; i < kJobs; ++i)
    jobs.emplace_back([&, i] {
      urls[i] = media.saveAndRegisterMedia("p1", MediaData::bytes(std::to_string(i)), MediaKind::audio, "voice.mp3");
    });
  for (auto& j : jobs) j.join();

  std::set<std::string> distinct(urls.begin(), urls.end());
  EXPECT_EQ(distinct.size(), size_t(kJobs));
  for (int i = 0; i < kJobs; ++i) EXPECT_EQ(readFile(pathFromLocalMediaUrl(urls[i])), std::to_string(i));
  EXPECT_EQ(filesIn(folder(MediaKind::audio)), size_t(kJobs));
  EXPECT_EQ(resources().size(), size_t(kJobs));
}

TEST_F(MediaRegistryTest, WithoutAProjectNothingIsSaved) {
  // Both an absent id and an empty id count as no project.
  for (const std::optional<std::string>& project : {std::optional<std::string>(), std::optional<std::string>("")}) {
    try {
      media.saveAndRegisterMedia(project, MediaData::address("data:image/png;base64,eA=="), MediaKind::image);
      ADD_FAILURE() << "saved without a project";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "No project name provided, skipping save to disk");
    }
  }
  EXPECT_TRUE(logged("No project name provided, skipping save to disk"));
  EXPECT_TRUE(resources().empty());
  // Not even the projects root is created when there is no project.
  EXPECT_FALSE(fs::exists(folders.projectsRoot()));
}

TEST_F(MediaRegistryTest, AFailedSaveRegistersNothingAndFailsTheJob) {
  // p2's Assets is a file: its media folders cannot be made.
  fs::create_directories(folders.projectFolder("p2"));
  // With Assets being a file, p2's media folders cannot be created, which drives the "cannot
  // create" case.
  writeFileAtomic(folders.projectFolder("p2") / "Assets", "x");
  struct Case {
    std::string project;
    MediaData data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"p2", MediaData::bytes("x"), "cannot create"},
      {"p1", MediaData::address(server.baseUrl() + "/gone.png"), "Request failed with status: 404 Not Found"},
      {"p1", MediaData::address("data:image/png;base64"), "Invalid data URL"},
      {"p1", MediaData::address("data:image/png;base64,%%%"), "Not base64 text"},
      {"p1", MediaData::address("ftp://host/a.png"), "Unsupported media address"},
      {"p1", MediaData::address("http://asset.localhost/%2Ftmp%2Fa.png"), "Unsupported media address"},
      {"../p1", MediaData::bytes("x"), "Invalid project id"},
  };
  for (const auto& c : cases) {
    // Cleared per case so logged() matches only this case's message.
    log::clearRecent();
    try {
      media.saveAndRegisterMedia(c.project, c.data, MediaKind::video);
      ADD_FAILURE() << c.message;
    } catch (const Error& e) {
      // Matched as a substring because a message can carry more detail, such as the path that
      // could not be created.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      EXPECT_TRUE(logged(std::string("Failed to save and register video: ") + e.what())) << e.what();
    }
  }
  EXPECT_TRUE(resources().empty());
  // No file, staging or final, is left in p1's video folder after the failed downloads and
  // decodes.
  EXPECT_EQ(filesIn(folder(MediaKind::video)), 0u);
}

TEST_F(MediaRegistryTest, ACancelledDownloadStaysACancellation) {
  CancelSource source;
  // The token is cancelled before the call, so the download must end as CancelledError rather than
  // being wrapped in Error, and nothing is registered.
  source.cancel();
  EXPECT_THROW(media.saveAndRegisterMedia("p1", MediaData::address(server.baseUrl() + "/clip.mp4"),
                                          MediaKind::video, std::nullopt, source.token()),
               CancelledError);
  EXPECT_TRUE(resources().empty());
}

}  // namespace
}  // namespace tavrin

// The resources.* bridge methods: store actions by their record fields, and importUpload taking
// what POST /upload stored into the project.
#include "server/resource_methods.h"

#include <gtest/gtest.h>

#include <future>

#include "core/assets/media_registry.h"
#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/atomic_file.h"
#include "core/base/job_pool.h"
#include "core/base/local_media_url.h"
#include "core/testsupport/temp_dir.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"
#include "server/upload.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Members are built in declaration order, so the folders, store, loop and pool exist before the
// registry and the media registry that take them. Uploads go under data/uploads and projects under
// docs.
class ResourceMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.start();
    registerResourceMethods(rpc, store, media, uploadDir);
  }
  void TearDown() override {
    // Jobs are joined before the loop stops, so no import is still running when the loop goes
    // down.
    jobs.join();
    loop.stop();
  }

  json call(const std::string& method, const json& params = json::object()) {
    return test::callAndWait(rpc, method, params);
  }
  json resources() {
    // The list is read on the loop, where the store actions run.
    return loop.invoke([this] { return store.resources(); });
  }
  // What the upload route does with a finished body: placed under the name, numbered when taken.
  fs::path upload(const std::string& name, const std::string& bytes) {
    fs::create_directories(uploadDir);
    const fs::path temp = uploadDir / ".upload-test.part";
    writeFileAtomic(temp, bytes);
    // placeUpload answers where the file actually landed. That is a numbered name such as "a
    // (1).png" when the name is taken.
    return placeUpload(temp, uploadDir, name);
  }
  json importUpload(const fs::path& path, const std::string& name, const std::string& mimeType) {
    return call("resources.importUpload",
                {{"storyId", "p1"}, {"path", path.string()}, {"name", name}, {"mimeType", mimeType}});
  }

  test::TempDir dir;
  fs::path uploadDir = dir / "data" / "uploads";
  ProjectFolders folders{dir / "docs"};
  ResourceStore store;
  AppLoop loop;
  JobPool jobs{2};
  RpcRegistry rpc{loop, jobs};
  MediaRegistry media{folders, loop, store};
};

TEST_F(ResourceMethodsTest, StoreActionsTakeTheRecordFieldNames) {
  const json record = {{"storyId", "p1"}, {"name", "a.png"}, {"type", "image"}, {"url", "http://asset.localhost/a"}};
  // Three identical records each get their own id.
  const std::string a = call("resources.addResource", {{"record", record}})["result"]["resourceId"];
  const std::string b = call("resources.addResource", {{"record", record}})["result"]["resourceId"];
  const std::string c = call("resources.addResource", {{"record", record}})["result"]["resourceId"];
  EXPECT_EQ(call("resources.renameResource", {{"resourceId", b}, {"name", "封面"}}), json({{"result", nullptr}}));
  EXPECT_EQ(call("resources.deleteResource", {{"resourceId", a}}), json({{"result", nullptr}}));
  // An unknown id in the list is passed over, and the call still answers null.
  EXPECT_EQ(call("resources.deleteResources", {{"resourceIds", {c, "missing"}}}), json({{"result", nullptr}}));
  const json list = resources();
  // After a and c are deleted, only b is left, under its new name.
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["id"], b);
  EXPECT_EQ(list[0]["name"], "封面");

  // The cases are a record that is not an object, an unknown type, a missing url, a missing id, a
  // lone string for a list, a list of numbers, a wrong key, a null name and a missing storyId.
  const std::vector<std::pair<std::string, json>> invalid = {
      {"resources.addResource", {{"record", "a.png"}}},
      {"resources.addResource", {{"record", {{"storyId", "p1"}, {"name", "a"}, {"type", "sticker"}, {"url", "u"}}}}},
      {"resources.addResource", {{"record", {{"storyId", "p1"}, {"name", "a"}, {"type", "image"}}}}},
      {"resources.deleteResource", json::object()},
      {"resources.deleteResources", {{"resourceIds", b}}},
      {"resources.deleteResources", {{"resourceIds", {1, 2}}}},
      {"resources.deleteResource", {{"id", b}}},
      {"resources.renameResource", {{"resourceId", b}, {"name", nullptr}}},
      {"resources.importUpload", {{"path", "x"}, {"name", "x"}}},
  };
  for (const auto& [method, params] : invalid)
    EXPECT_EQ(call(method, params)["error"]["code"], rpc::kInvalidParams) << method << params.dump();
  // None of the refused calls changed the store.
  EXPECT_EQ(resources().size(), 1u);
}

TEST_F(ResourceMethodsTest, UploadsAreSortedIntoTheProjectByType) {
  struct Case {
    std::string name, mimeType, folder, type;
  };
  // The mime type decides first and the extension otherwise. f.srt sent as video/mp4 is a video,
  // and a.srt with no mime type is a subtitle. b.VTT shows that the extension's case does not
  // matter. Anything unknown lands in Files as a file.
  const std::vector<Case> cases = {
      {"a.srt", "", "Files", "subtitle"},
      {"b.VTT", "text/vtt", "Files", "subtitle"},
      {"notes.txt", "text/plain", "Files", "file"},
      {"archive", "", "Files", "file"},
      {"c.png", "image/png", "Images", "image"},
      {"d.mp4", "video/mp4", "Videos", "video"},
      {"e.mp3", "audio/mpeg", "Audios", "audio"},
      {"f.srt", "video/mp4", "Videos", "video"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path uploaded = upload(c.name, "bytes of " + c.name);
    const json answer = importUpload(uploaded, c.name, c.mimeType);
    const json& r = answer["result"]["resource"];
    ASSERT_TRUE(r.is_object()) << answer.dump();
    const fs::path placed = pathFromLocalMediaUrl(r["url"]);
    // The file keeps its own name under the project's Assets folder for its kind.
    EXPECT_EQ(placed, folders.projectFolder("p1") / "Assets" / c.folder / c.name);
    EXPECT_EQ(readFile(placed), "bytes of " + c.name);
    // The import moves the upload out of the upload folder rather than copying it.
    EXPECT_FALSE(fs::exists(uploaded));
    EXPECT_EQ(r["storyId"], "p1");
    EXPECT_EQ(r["name"], c.name);
    EXPECT_EQ(r["type"], c.type);
    // Records are appended in import order, so the i-th import is the i-th resource.
    EXPECT_EQ(resources().at(i), r);
  }
}

TEST_F(ResourceMethodsTest, TwoUploadsOfOneNameKeepBothFiles) {
  const fs::path first = upload("a.png", "first");
  const fs::path second = upload("a.png", "second");
  // The second upload gets a numbered name. Importing it keeps that file name on disk, while both
  // records keep the name given.
  EXPECT_EQ(second.filename(), "a (1).png");
  const json r1 = importUpload(first, "a.png", "image/png")["result"]["resource"];
  const json r2 = importUpload(second, "a.png", "image/png")["result"]["resource"];
  const fs::path images = folders.mediaFolder("p1", MediaKind::image);
  EXPECT_EQ(fs::path(pathFromLocalMediaUrl(r1["url"])), images / "a.png");
  EXPECT_EQ(fs::path(pathFromLocalMediaUrl(r2["url"])), images / "a (1).png");
  EXPECT_EQ(readFile(images / "a.png"), "first");
  EXPECT_EQ(readFile(images / "a (1).png"), "second");
  EXPECT_EQ(r1["name"], "a.png");
  EXPECT_EQ(r2["name"], "a.png");
}

TEST_F(ResourceMethodsTest, OnlyFilesOfTheUploadFolderAreTaken) {
  const fs::path outside = dir / "private" / "x.png";
  fs::create_directories(outside.parent_path());
  writeFileAtomic(outside, "mine");
  const fs::path inside = upload("y.png", "uploaded");
  fs::create_directories(uploadDir / "sub");
  writeFileAtomic(uploadDir / "sub" / "z.png", "deeper");
  // A link inside the upload folder that points to a file outside it.
  fs::create_symlink(outside, uploadDir / "link.png");

  struct Case {
    fs::path path;
    std::string name;
  };
  // The cases are an outside path, a ".." escape, the link, a file in a subfolder, the folder
  // itself, a missing file and a relative path. The last two cases give a name containing ".." or
  // "/" for a file that is itself acceptable.
  const std::vector<Case> cases = {
      {outside, "x.png"},
      {uploadDir / ".." / ".." / "private" / "x.png", "x.png"},
      {uploadDir / "link.png", "link.png"},
      {uploadDir / "sub" / "z.png", "z.png"},
      {uploadDir, "uploads"},
      {uploadDir / "missing.png", "missing.png"},
      {"y.png", "y.png"},
      {inside, "../../x.png"},
      {inside, "sub/y.png"},
  };
  for (const auto& c : cases) {
    const json answer = importUpload(c.path, c.name, "image/png");
    // Each refusal is a system error, not InvalidParams, since every argument has the right shape.
    EXPECT_EQ(answer["error"]["code"], rpc::kSystemError) << c.path << " " << answer.dump();
  }
  // Nothing was moved, recorded or written into the project's image folder or the docs folder.
  EXPECT_EQ(readFile(outside), "mine");
  EXPECT_EQ(readFile(inside), "uploaded");
  EXPECT_TRUE(fs::exists(uploadDir / "sub" / "z.png"));
  EXPECT_TRUE(resources().empty());
  EXPECT_FALSE(fs::exists(folders.mediaFolder("p1", MediaKind::image) / "x.png"));
  EXPECT_FALSE(fs::exists(dir / "docs" / "VantoraCreator" / "x.png"));
}

}  // namespace
}  // namespace tavrin

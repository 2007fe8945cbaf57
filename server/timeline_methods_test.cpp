// The timeline.* bridge methods: param shapes and the export's answers as the UI receives them.
#include "server/timeline_methods.h"

#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/atomic_file.h"
#include "core/base/job_pool.h"
#include "core/base/secrets.h"
#include "core/project/settings_store.h"
#include "core/testsupport/temp_dir.h"
#include "core/timeline/timeline_store.h"
#include "server/rpc.h"
#include "server/rpc_test_support.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Registers the timeline methods against a store built with three null arguments, settings whose
// secret key lives in a temporary directory, and a project lookup that knows only p1.
class TimelineMethodsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    loop.start();
    registerTimelineMethods(rpc, timeline, settings, resources, jobs,
                            [this](const std::string& id) -> std::optional<ExportProject> {
                              if (id != "p1") return std::nullopt;
                              // p1 lives at dir/projects/p1 with ratio 9:16 and no media scope, so
                              // drafts of it never probe media.
                              return ExportProject{dir / "projects" / id, "9:16"};
                            });
  }
  void TearDown() override {
    // The pool is joined before the loop stops, since the export jobs answer from the pool.
    jobs.join();
    loop.stop();
  }

  json call(const std::string& method, const json& params = json::object()) {
    return test::callAndWait(rpc, method, params);
  }

  test::TempDir dir;
  SecretBox secrets{dir / "secret.key"};
  SettingsStore settings{secrets};
  TimelineStore timeline{nullptr, nullptr, nullptr};
  ResourceStore resources;
  AppLoop loop;
  JobPool jobs{2};
  RpcRegistry rpc{loop, jobs};
};

TEST_F(TimelineMethodsTest, EditsTakeTheRecordsFieldNames) {
  // The clip is sent with the record's own field names, as the UI sends them.
  const json added = call("timeline.addClip", {{"trackId", "t1"},
                                               {"clip", {{"name", "分镜 1"}, {"startTime", 0}, {"duration", 5},
                                                         {"type", "video"}, {"src", "a.mp4"}, {"shotId", "s1"}}}});
  const std::string id = added["result"]["clipId"];
  const std::string text = call("timeline.addTrack", {{"type", "text"}})["result"]["trackId"];
  EXPECT_EQ(call("timeline.moveClip", {{"clipId", id}, {"trackId", text}, {"startTime", 2.5}}),
            json({{"result", nullptr}}));
  EXPECT_EQ(call("timeline.resizeClip", {{"clipId", id}, {"duration", 3}}), json({{"result", nullptr}}));
  // A payload that is not valid JSON text places nothing and answers clipId null instead of an
  // error.
  EXPECT_EQ(call("timeline.dropOnTrack", {{"trackId", "t1"}, {"payload", "{oops"}, {"startTime", 0}}),
            json({{"result", {{"clipId", nullptr}}}}));
  // The clip now sits on the text track, starting at 2.5 with duration 3.
  loop.invoke([&] {
    const Clip* c = timeline.findClip(id);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->trackId, text);
    EXPECT_EQ(c->startTime, 2.5);
    EXPECT_EQ(c->duration, 3);
  });

  // Each call breaks one rule: an unknown track type, a clip or changes member of the wrong type,
  // a number sent as a string, a zero speed, and a selectClip without clipId.
  const std::vector<std::pair<std::string, json>> invalid = {
      {"timeline.addTrack", {{"type", "sticker"}}},
      {"timeline.addClip", {{"trackId", "t1"}, {"clip", {{"startTime", "soon"}}}}},
      {"timeline.updateClip", {{"trackId", text}, {"clipId", id}, {"changes", {{"duration", "long"}}}}},
      {"timeline.setCurrentTime", {{"currentTime", "1"}}},
      {"timeline.changeClipSpeed", {{"trackId", text}, {"clipId", id}, {"speed", 0}}},
      {"timeline.selectClip", json::object()},
  };
  for (const auto& [method, params] : invalid)
    EXPECT_EQ(call(method, params)["error"]["code"], rpc::kInvalidParams) << method;
}

TEST_F(TimelineMethodsTest, AddResourceAnswersTheClipOrTheRefusal) {
  std::string image, audio;
  loop.invoke([&] {
    image = resources.addResource({{"storyId", "s"}, {"name", "rain.png"}, {"type", "image"}, {"url", "u.png"}});
    audio = resources.addResource({{"storyId", "s"}, {"name", "a.wav"}, {"type", "audio"}, {"url", "a.wav"}});
  });
  const json added = call("timeline.addResource", {{"resourceId", image}})["result"];
  // With no trackId the image lands on t1, and the answer carries a default-variant success
  // notice.
  EXPECT_EQ(added["trackId"], "t1");
  EXPECT_TRUE(added["clipId"].is_string());
  EXPECT_EQ(added["notice"], json({{"title", "添加成功"}, {"text", "已添加 rain.png 到轨道"}, {"variant", "default"}}));

  // Audio on the video track is refused in the result, not as an error, with null ids and a
  // destructive notice.
  const json refused = call("timeline.addResource", {{"resourceId", audio}, {"trackId", "t1"}})["result"];
  EXPECT_EQ(refused, json({{"trackId", nullptr},
                           {"clipId", nullptr},
                           {"notice", {{"title", "类型不匹配"}, {"text", "无法将 audio 添加到 视频 轨道"}, {"variant", "destructive"}}}}));

  // An unknown resource, a missing resourceId and a non-string trackId are parameter errors.
  for (const json& params : {json{{"resourceId", "nope"}}, json::object(), json{{"resourceId", image}, {"trackId", 1}}})
    EXPECT_EQ(call("timeline.addResource", params)["error"]["code"], rpc::kInvalidParams) << params.dump();
  // Only the image's clip was placed on the first track.
  loop.invoke([&] { EXPECT_EQ(timeline.tracks()[0]->clips.size(), 1u); });
}

TEST_F(TimelineMethodsTest, ExportAnswersTheFolderOrTheNoticeText) {
  const json missing = call("timeline.exportDraft");
  // With no drafts path configured, the message and the hint come from ExportPathMissing.
  EXPECT_EQ(missing["error"]["message"], "未配置导出路径");
  EXPECT_EQ(missing["error"]["data"]["text"], "请先在系统设置中配置剪映草稿目录");

  writeFileAtomic(dir / "file", "x");
  // The drafts path lies under a plain file and cannot be created there, so the export fails with
  // the generic title and the message repeated as text.
  loop.invoke([&] { settings.setJianyingDraftsPath((dir / "file" / "drafts").string()); });
  const json failed = call("timeline.exportDraft");
  EXPECT_EQ(failed["error"]["code"], rpc::kSystemError);
  EXPECT_EQ(failed["error"]["data"]["title"], "导出异常");
  EXPECT_EQ(failed["error"]["data"]["text"], failed["error"]["message"]);

  loop.invoke([&] { settings.setJianyingDraftsPath((dir / "drafts").string()); });
  // A writable path gives a folder named with a Draft_ prefix directly under it, holding the three
  // draft files.
  const json done = call("timeline.exportDraft");
  const fs::path folder = done["result"]["folder"].get<std::string>();
  EXPECT_EQ(folder.parent_path(), dir / "drafts");
  EXPECT_EQ(folder.filename().string().rfind("Draft_", 0), 0u);
  EXPECT_TRUE(fs::exists(folder / "draft_content.json"));
  EXPECT_TRUE(fs::exists(folder / "draft_info.json"));
  EXPECT_TRUE(fs::exists(folder / "draft_meta_info.json"));
  EXPECT_EQ(json::parse(readFile(folder / "draft_info.json"))["canvas_config"]["width"], 1920);  // no project

  // The project's timeline: its canvas stands upright.
  loop.invoke([&] { timeline.loadProjectTimeline("p1"); });
  // Once p1 is loaded, its 9:16 ratio turns the canvas to 1080 wide by 1920 high.
  const fs::path upright = call("timeline.exportDraft")["result"]["folder"].get<std::string>();
  const json canvas = json::parse(readFile(upright / "draft_info.json"))["canvas_config"];
  EXPECT_EQ(canvas, json({{"height", 1920}, {"ratio", "9:16"}, {"width", 1080}}));
}

TEST_F(TimelineMethodsTest, OtioExportGoesIntoTheProjectsExportsFolder) {
  // With no loaded timeline the export is refused on the loop with kSystemError.
  const json refused = call("timeline.exportOtio");
  EXPECT_EQ(refused["error"]["code"], rpc::kSystemError);
  EXPECT_EQ(refused["error"]["message"], "没有打开的项目，无法导出");
  EXPECT_EQ(refused["error"]["data"]["title"], "导出异常");

  loop.invoke([&] { timeline.loadProjectTimeline("p1"); });
  const json plain = call("timeline.exportOtio")["result"];
  const fs::path file = plain["file"].get<std::string>();
  EXPECT_EQ(file.parent_path(), dir / "projects" / "p1" / "Exports");
  // The name is Timeline_ plus a UTC time with dashes in place of colons and three digits of
  // milliseconds.
  EXPECT_TRUE(std::regex_match(file.filename().string(),
                               std::regex(R"(Timeline_\d{4}-\d\d-\d\dT\d\d-\d\d-\d\d-\d{3}Z\.otio)")))
      << file;
  EXPECT_EQ(json::parse(readFile(file))["OTIO_SCHEMA"], "Timeline.1");
  // With no text clips yet, no subtitle file is written.
  EXPECT_EQ(plain["subtitles"], nullptr);

  const std::string text = call("timeline.addTrack", {{"type", "text"}})["result"]["trackId"];
  // A one-second text clip makes the export write an SRT file beside the .otio, with the same
  // stem.
  call("timeline.addClip", {{"trackId", text}, {"clip", {{"name", "你好"}, {"startTime", 0}, {"duration", 1}}}});
  const json captioned = call("timeline.exportOtio")["result"];
  const fs::path srt = captioned["subtitles"].get<std::string>();
  EXPECT_EQ(srt.parent_path(), file.parent_path());
  EXPECT_EQ(srt.stem(), fs::path(captioned["file"].get<std::string>()).stem());
  // The SRT holds one cue from 0 to 1 s, with the clip's name as its text.
  EXPECT_EQ(readFile(srt), "1\n00:00:00,000 --> 00:00:01,000\n你好\n\n");
}

}  // namespace
}  // namespace tavrin

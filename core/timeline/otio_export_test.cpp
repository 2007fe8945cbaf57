#include "core/timeline/otio_export.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/base/local_media_url.h"
#include "core/testsupport/golden.h"
#include "core/testsupport/temp_dir.h"
#include "core/timeline/srt_writer.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

void expectOtioGolden(const std::string& name, const std::string& actual) {
  const fs::path file = test::testdataPath("core/timeline", name);
  if (std::getenv("TAVRIN_UPDATE_GOLDEN")) writeFileAtomic(file, actual);
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(actual, readFile(file)) << "differs from " << file;
}

Clip clipAt(const std::string& id, double start, double duration, const std::string& src, double speed = 1) {
  Clip c;
  c.id = id;
  c.name = id;
  c.startTime = start;
  c.duration = duration;
  c.src = src;
  if (speed != 1) c.speed = speed;
  return c;
}

TrackPtr trackOf(const std::string& id, const std::string& type, std::vector<Clip> clips) {
  Track t{id, type, id, {}, json::object()};
  for (auto& c : clips) {
    c.trackId = id;
    c.type = type;
    t.clips.push_back(makeClip(std::move(c)));
  }
  return std::make_shared<const Track>(std::move(t));
}

// Video with a sped-up clip, a clip without source and a remote one; pictures; a slowed voice
// line at awkward times; captions, two of them overlapping.
TrackList mixedTimeline() {
  return {
      trackOf("v", "video",
              {clipAt("a", 0.5, 2, "/p/a b.mp4"), clipAt("b", 2.5, 1.0 / 3, localMediaUrl("/p/镜头.mp4"), 2),
               clipAt("none", 4, 1, ""), clipAt("d", 5.1, 0.7, "https://cdn.example.com/x.mp4")}),
      trackOf("i", "image", {clipAt("i", 1, 3, "http://asset.localhost/C:/x/y.png")}),
      trackOf("a", "audio", {clipAt("l", 0.1 + 0.2, 1.0 / 3, "/p/line.wav", 0.5)}),
      trackOf("s", "text",
              {clipAt("你好", 0.1 + 0.2, 1.0 / 3, ""), clipAt("第二句\n\n第二行", 0.5, 2, ""),
               clipAt("同时", 1, 0.5, ""), clipAt("", 3, 1, "")}),
  };
}

// Every object but a metadata dictionary names its schema.
void expectSchemas(const ordered_json& node, const std::string& where) {
  if (node.is_array()) {
    for (size_t i = 0; i < node.size(); ++i) expectSchemas(node[i], where + "/" + std::to_string(i));
    return;
  }
  if (!node.is_object()) return;
  EXPECT_TRUE(node.contains("OTIO_SCHEMA")) << where;
  for (const auto& [key, value] : node.items())
    if (key != "metadata") expectSchemas(value, where + "/" + key);
}

TEST(OtioExport, TracksOfClipsAndGapsWhoseLengthsAddUp) {
  const TrackList tracks = mixedTimeline();
  const std::string text = otioText(tracks, "Timeline_x");
  expectOtioGolden("mixed.otio", text);
  const ordered_json otio = ordered_json::parse(text);
  expectSchemas(otio, "");
  EXPECT_EQ(otio["OTIO_SCHEMA"], "Timeline.1");
  EXPECT_EQ(otio["tracks"]["OTIO_SCHEMA"], "Stack.1");

  // The stack holds the media tracks from the bottom up: the first timeline track is on top.
  const auto& children = otio["tracks"]["children"];
  ASSERT_EQ(children.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> kinds = {{"a", "Audio"}, {"i", "Video"}, {"v", "Video"}};
  for (size_t k = 0; k < kinds.size(); ++k) {
    const auto& track = children[k];
    EXPECT_EQ(track["OTIO_SCHEMA"], "Track.1");
    EXPECT_EQ(track["name"], kinds[k].first);
    EXPECT_EQ(track["kind"], kinds[k].second);
    // Each clip sits where the timeline has it, in whole frames; gaps fill the rest.
    const Track& source = *tracks[tracks.size() - 2 - k];
    double at = 0;
    size_t clipIndex = 0;
    for (const auto& item : track["children"]) {
      const auto& range = item["source_range"];
      EXPECT_EQ(range["duration"]["rate"], 30);
      const double frames = range["duration"]["value"];
      EXPECT_GT(frames, 0);
      if (item["OTIO_SCHEMA"] == "Clip.1") {
        while (source.clips[clipIndex]->src.empty()) ++clipIndex;
        const Clip& c = *source.clips[clipIndex++];
        EXPECT_EQ(at, std::round(c.startTime * 30)) << c.id;
        EXPECT_EQ(at + frames, std::round(c.end() * 30)) << c.id;
        EXPECT_EQ(item["name"], c.name);
        const auto& effects = item["effects"];
        if (c.speed) {
          ASSERT_EQ(effects.size(), 1u) << c.id;
          EXPECT_EQ(effects[0]["OTIO_SCHEMA"], "LinearTimeWarp.1");
          EXPECT_EQ(effects[0]["time_scalar"], *c.speed);
        } else {
          EXPECT_TRUE(effects.empty()) << c.id;
        }
      } else {
        EXPECT_EQ(item["OTIO_SCHEMA"], "Gap.1");
      }
      at += frames;
    }
    EXPECT_EQ(clipIndex, source.clips.size());  // every clip with a source is there
  }
}

TEST(OtioExport, OverlappingClipsOnATrackAreCutAtTheirHead) {
  const TrackList tracks = {trackOf("v", "video", {clipAt("a", 0, 2, "/p/a.mp4"), clipAt("b", 1, 2, "/p/b.mp4", 2),
                                                   clipAt("c", 1.5, 1, "/p/c.mp4")})};
  const ordered_json items = ordered_json::parse(otioText(tracks, "t"))["tracks"]["children"][0]["children"];
  ASSERT_EQ(items.size(), 2u);  // c lies wholly under b
  EXPECT_EQ(items[1]["name"], "b");
  EXPECT_EQ(items[1]["source_range"]["start_time"]["value"], 60);  // 30 frames cut, played at 2x
  EXPECT_EQ(items[1]["source_range"]["duration"]["value"], 30);
}

TEST(OtioExport, SourcesBecomeFileUrls) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/p/a b.mp4", "file:///p/a%20b.mp4"},
      {localMediaUrl("/home/u/项目/a#1.png"), "file:///home/u/%E9%A1%B9%E7%9B%AE/a%231.png"},
      {"http://asset.localhost/D%3A%5Cproj%5Ca.mp4", "file:///D:/proj/a.mp4"},
      {"file:///C:/media/a.mp4", "file:///C:/media/a.mp4"},
      {"https://cdn.example.com/v.mp4", "https://cdn.example.com/v.mp4"},
      {"blob:http://127.0.0.1:5000/1f0c", "blob:http://127.0.0.1:5000/1f0c"},
  };
  for (const auto& [src, url] : cases) EXPECT_EQ(otioTargetUrl(src), url) << src;
  EXPECT_EQ(otioStemAt(1738312200042), "Timeline_2025-01-31T08-30-00-042Z");
}

TEST(SrtWriter, NumbersCuesWithMillisecondTimes) {
  const std::vector<std::pair<int64_t, std::string>> stamps = {
      {0, "00:00:00,000"}, {333, "00:00:00,333"}, {61'005, "00:01:01,005"}, {3'723'004, "01:02:03,004"},
      {360'000'000, "100:00:00,000"}};
  for (const auto& [ms, text] : stamps) EXPECT_EQ(srtTimestamp(ms), text) << ms;

  // Captions in order of their start whatever their track; overlapping ones stay; blank lines
  // inside a caption would end its cue and go; an empty caption has no cue.
  EXPECT_EQ(srtText(captionsOf(mixedTimeline())),
            "1\n00:00:00,300 --> 00:00:00,633\n你好\n\n"
            "2\n00:00:00,500 --> 00:00:02,500\n第二句\n第二行\n\n"
            "3\n00:00:01,000 --> 00:00:01,500\n同时\n\n");
  // Neighbours meet exactly: the ends are rounded, not the lengths.
  const auto c = captionsOf({trackOf("s", "text", {clipAt("a", 1.0 / 6, 2.0 / 3, ""),
                                                   clipAt("b", 1.0 / 6 + 2.0 / 3, 1, "")})});
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].endMs, c[1].startMs);
}

TEST(OtioExport, WritesBothFilesOrNeither) {
  test::TempDir root;
  const fs::path exports = root / "Project" / "Exports";
  const OtioExportFiles files = writeOtioExport(mixedTimeline(), exports, "Timeline_a");
  EXPECT_EQ(files.file, (exports / "Timeline_a.otio").string());
  ASSERT_TRUE(files.subtitles);
  EXPECT_EQ(*files.subtitles, (exports / "Timeline_a.srt").string());
  EXPECT_EQ(readFile(files.file), otioText(mixedTimeline(), "Timeline_a"));
  EXPECT_EQ(readFile(*files.subtitles), srtText(captionsOf(mixedTimeline())));

  // No captions: no subtitles file.
  const TrackList silent = {mixedTimeline()[0]};
  EXPECT_EQ(writeOtioExport(silent, exports, "Timeline_b").subtitles, std::nullopt);
  EXPECT_FALSE(fs::exists(exports / "Timeline_b.srt"));

  // The timeline's place is taken: the subtitles written before go again, nothing is left.
  fs::create_directories(exports / "Timeline_c.otio" / "x");
  EXPECT_THROW(writeOtioExport(mixedTimeline(), exports, "Timeline_c"), Error);
  // Exports cannot be made: a file stands where the folder should be.
  writeFileAtomic(root / "file", "x");
  EXPECT_THROW(writeOtioExport(mixedTimeline(), root / "file" / "Exports", "Timeline_d"), Error);

  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(exports)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"Timeline_a.otio", "Timeline_a.srt", "Timeline_b.otio", "Timeline_c.otio"}));
}

}  // namespace
}  // namespace tavrin

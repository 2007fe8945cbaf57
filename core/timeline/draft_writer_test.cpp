/*
 * Tests the draft writer by comparing whole draft files with golden texts, and by checking rules
 * that every draft must keep. Each golden case goes through exportDraft with a ManualClock, so the
 * folder name never changes. The test then checks that the drafts directory holds only that folder
 * and that the folder holds exactly three files. It checks that draft_info.json matches
 * draft_content.json, that no segments overlap and that the meta file lists the materials. Random
 * ids and the temporary path become placeholders before each comparison. Other tests cover shared
 * materials, turning sources into paths, failed writes leaving nothing behind, and draft names
 * taken from the time.
 */
#include "core/timeline/draft_writer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <regex>

#include "core/base/atomic_file.h"
#include "core/base/clock.h"
#include "core/base/local_media_url.h"
#include "core/base/uuid.h"
#include "core/project/project_folders.h"
#include "core/testsupport/golden.h"
#include "core/testsupport/temp_dir.h"
#include "core/timeline/draft_export.h"
#include "core/timeline/draft_source_path.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Ids are random: each distinct id becomes <ID n> (the draft id <DRAFT ID n>) in order of first
// appearance, so which entries share an id still shows. An id of the wrong form stays as it is
// and fails the comparison.
std::string normalised(std::string text, const std::string& draftsDir) {
  // The temporary directory's path changes from run to run, so it becomes <DRAFTS> before any id
  // is matched, which keeps golden texts stable.
  for (size_t at; (at = text.find(draftsDir)) != std::string::npos;) text.replace(at, draftsDir.size(), "<DRAFTS>");
  // Only uppercase hex matches: the 36-character hyphenated form and the 32-character bare form. A
  // lowercase or otherwise malformed id passes through unchanged.
  static const std::regex id("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}|[0-9A-F]{32}");
  std::map<std::string, int> seen;
  std::string out;
  auto last = text.cbegin();
  for (std::sregex_iterator it(text.begin(), text.end(), id), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    const std::string found = it->str();
    // emplace keeps the first number given to an id, so a repeated id gets its old number back.
    // The counter is shared by both forms: ids D (hyphenated), X, D give <DRAFT ID 1>, <ID 2>,
    // <DRAFT ID 1>.
    const int n = seen.emplace(found, static_cast<int>(seen.size()) + 1).first->second;
    // Only the hyphenated form is 36 characters long, so the length alone picks the placeholder.
    out += (found.size() == 36 ? "<DRAFT ID " : "<ID ") + std::to_string(n) + ">";
    last = (*it)[0].second;
  }
  out.append(last, text.cend());
  return out;
}

void expectGolden(const std::string& name, const std::string& actual) {
  const fs::path file = test::testdataPath("core/timeline", name);
  // With TAVRIN_UPDATE_GOLDEN set, the file is rewritten from the current output before it is
  // compared, so the comparison passes and the run records the new expected text.
  if (std::getenv("TAVRIN_UPDATE_GOLDEN")) writeFileAtomic(file, actual);
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(actual, readFile(file)) << "differs from " << file;
}

TrackList tracksOf(const char* text) { return tracksFromJson(json::parse(text)); }

// Clips laid end to end from `start`, each starting exactly where the one before ends, at times
// that are not whole microseconds.
TrackPtr endToEnd(const std::string& id, const std::string& type, double start, const std::vector<double>& lengths) {
  Track track{id, type, id, {}, json::object()};
  // Each clip starts at the running sum of the earlier lengths, added in double arithmetic, so
  // neighbours meet exactly as doubles but not at whole microseconds.
  for (size_t i = 0; i < lengths.size(); ++i) {
    Clip c;
    c.id = id + std::to_string(i);
    c.trackId = id;
    c.name = c.id;
    c.type = type;
    c.src = "/p/" + c.id + (type == "audio" ? ".wav" : ".mp4");
    c.startTime = start;
    c.duration = lengths[i];
    start += lengths[i];
    track.clips.push_back(makeClip(std::move(c)));
  }
  return std::make_shared<const Track>(std::move(track));
}

struct GoldenCase {
  const char* name;
  TrackList tracks;
  bool withMeta;
  DraftProject project = {};
};

// What every draft keeps: no two segments of a track overlap, and the meta file lists each
// video, photo and audio material of the content under its id.
void expectSoundDraft(const nlohmann::ordered_json& content, const nlohmann::ordered_json& meta) {
  for (const auto& track : content["tracks"]) {
    // end starts at zero for every track and assumes segments come in timeline order. Each start
    // must be at least the previous segment's end.
    int64_t end = 0;
    for (const auto& seg : track["segments"]) {
      const int64_t start = seg["target_timerange"]["start"];
      EXPECT_GE(start, end) << "overlapping segments on a " << track["type"] << " track";
      end = start + seg["target_timerange"]["duration"].get<int64_t>();
      // Where a segment has a source range, its length must equal its length on the timeline.
      if (!seg["source_timerange"].is_null())
        EXPECT_EQ(seg["source_timerange"]["duration"], seg["target_timerange"]["duration"]);
    }
  }
  std::vector<std::string> listed, materials;
  for (const auto& m : meta["draft_materials"][0]["value"]) listed.push_back(m["id"]);
  // The meta list must match the video materials followed by the audio materials, in that order,
  // not just as a set.
  for (const char* kind : {"videos", "audios"})
    for (const auto& m : content["materials"][kind]) materials.push_back(m["id"]);
  EXPECT_EQ(listed, materials);
}

TEST(DraftWriter, WritesTheEditorsFilesKeyByKey) {
  const std::vector<GoldenCase> cases = {
      {"empty", defaultTracks(), true},
      {"shared_source", tracksOf(R"([
        {"id": "t1", "type": "video", "name": "视频轨道 1", "clips": [
          {"id": "b", "name": "镜头二", "startTime": 3, "duration": 2, "type": "video", "src": "/p/a.mp4"},
          {"id": "a", "name": "镜头一", "startTime": 0, "duration": 3, "type": "video", "src": "/p/a.mp4"}]},
        {"id": "t2", "type": "audio", "name": "音频轨道 1", "clips": []}])"), false},
      {"image", tracksOf(R"([
        {"id": "t1", "type": "video", "name": "视频轨道 1", "clips": []},
        {"id": "i", "type": "image", "name": "图片轨道 1", "clips": [
          {"id": "c", "name": "", "startTime": 0, "duration": 4, "type": "image",
           "src": "http://asset.localhost/C:/x/y.png"}]}])"), false},
      {"caption", tracksOf(R"([
        {"id": "s", "type": "text", "name": "字幕轨道 1", "clips": [
          {"id": "c", "name": "你好", "startTime": 1, "duration": 2, "type": "text", "src": ""}]}])"), true},
      {"timing", tracksOf(R"([
        {"id": "t1", "type": "video", "name": "视频轨道 1", "clips": [
          {"id": "c", "name": "镜头", "startTime": 1.25, "duration": 2.5, "type": "video",
           "src": "http://asset.localhost/D%3A%5Cproj%5Ca.mp4"}]}])"), false},
      {"speed", tracksOf(R"([
        {"id": "t2", "type": "audio", "name": "音频轨道 1", "clips": [
          {"id": "c", "name": "", "startTime": 0, "duration": 2, "type": "audio", "src": "/p/v.wav",
           "speed": 2}]}])"), false},
      // A 9:16 project: the canvas stands upright; a clip's material takes its media's own
      // size, a picture whose size is unknown the canvas's; a picture clip on a video track is
      // a photo; the media are listed in the meta file with their lengths.
      {"portrait", tracksOf(R"([
        {"id": "t1", "type": "video", "name": "视频轨道 1", "clips": [
          {"id": "v", "name": "镜头 1", "startTime": 0, "duration": 5, "type": "video",
           "src": "http://asset.localhost/%2Fp%2Fshot1.mp4"},
          {"id": "i", "name": "场景", "startTime": 5, "duration": 3, "type": "image", "src": "/p/scene.png"}]},
        {"id": "t2", "type": "audio", "name": "音频轨道 1", "clips": [
          {"id": "a", "name": "台词 1", "startTime": 0.5, "duration": 2.5, "type": "audio", "src": "/p/line1.wav"}]}])"),
       true,
       DraftProject{draftCanvasFor("9:16"),
                    {{"http://asset.localhost/%2Fp%2Fshot1.mp4", {720, 1280, 6'041'667}},
                     {"/p/line1.wav", {0, 0, 2'437'000}}}}},
      // Neighbours at times that are no whole microseconds: 1/6 + 2/3 rounded apiece would
      // overlap the next clip by one microsecond.
      {"neighbours",
       {endToEnd("v", "video", 1.0 / 6, {2.0 / 3, 0.1 + 0.2, 1.0 / 3, 1.0 / 3, 0.7}),
        endToEnd("a", "audio", 0.1, {0.2, 1.0 / 3, 2.0 / 3, 1.0 / 6})},
       false},
  };
  ManualClock clock;  // 1700000000000 ms
  const DraftWriter writer(clock);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir drafts;
    const std::string dir = (drafts.path() / "drafts").string();
    // The folder name comes from the clock, so every case expects the same name.
    const std::string folder = exportDraft(c.tracks, dir, clock, writer, c.project);
    EXPECT_EQ(folder, dir + "/Draft_2023-11-14T22-13-20-000Z");
    std::vector<std::string> entries;
    // Only the finished folder may be left in the directory: no temporary sibling from the
    // write-then-rename.
    for (const auto& e : fs::directory_iterator(dir)) entries.push_back(e.path().filename().string());
    EXPECT_EQ(entries, std::vector<std::string>{"Draft_2023-11-14T22-13-20-000Z"});
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 3);
    const std::string content = readFile(fs::path(folder) / "draft_content.json");
    EXPECT_EQ(readFile(fs::path(folder) / "draft_info.json"), content);
    const std::string meta = readFile(fs::path(folder) / "draft_meta_info.json");
    expectSoundDraft(nlohmann::ordered_json::parse(content), nlohmann::ordered_json::parse(meta));
    expectGolden(std::string(c.name) + ".draft_content.json", normalised(content, dir));
    if (c.withMeta)
      expectGolden(std::string(c.name) + ".draft_meta_info.json", normalised(meta, dir));
  }
}

TEST(DraftWriter, OneMaterialPerSourceAcrossTracksAndLengthOverAllClips) {
  const TrackList tracks = tracksOf(R"([
    {"id": "v", "type": "video", "clips": [
      {"id": "a", "startTime": 0, "duration": 3, "src": "s.mp4"},
      {"id": "gap", "startTime": 20, "duration": 5, "src": ""}]},
    {"id": "a", "type": "audio", "clips": [{"id": "b", "startTime": 1, "duration": 2, "src": "s.mp4"}]},
    {"id": "x", "type": "sticker", "clips": [{"id": "c", "startTime": 0, "duration": 1, "src": "k.png"}]}])");
  // build only returns texts and writes nothing. The drive-letter directory is what gives the meta
  // file its storage device "D:" and its root path.
  const DraftFiles files = DraftWriter().build(tracks, "Draft_x", "D:\\Drafts\\剪映");
  const auto content = nlohmann::ordered_json::parse(files.content);
  const auto meta = nlohmann::ordered_json::parse(files.meta);
  const auto& m = content["materials"];
  // The last timeline track is walked first; the audio track meets s.mp4 before the video track.
  ASSERT_EQ(m["audios"].size(), 1u);
  ASSERT_EQ(m["videos"].size(), 1u);
  // The sticker track is the last timeline track, so its picture k.png is met first and is the
  // single video material. s.mp4 is shared by the video and the audio clip and becomes one audio
  // material.
  EXPECT_EQ(m["videos"][0]["path"], "k.png");
  // There is one speed per segment: clips a, b and c. The gap clip has no source and adds none.
  EXPECT_EQ(m["speeds"].size(), 3u);
  const auto& draftTracks = content["tracks"];
  // Draft tracks come in reverse timeline order: index 0 is the sticker track, 1 the audio track,
  // 2 the video track.
  EXPECT_EQ(draftTracks[0]["type"], "video");  // a type the editor does not know
  EXPECT_EQ(draftTracks[1]["type"], "audio");
  EXPECT_EQ(draftTracks[2]["segments"].size(), 1u);  // the clip without source has none
  EXPECT_EQ(draftTracks[2]["segments"][0]["material_id"], m["audios"][0]["id"]);
  EXPECT_EQ(draftTracks[2]["segments"][0]["render_index"], 2);
  // The gap clip from 20 s to 25 s has no segment but still sets the length: 25 s is 25000000 µs.
  EXPECT_EQ(content["duration"], 25000000);
  EXPECT_EQ(meta["tm_duration"], 25000000);
  EXPECT_EQ(meta["draft_removable_storage_device"], "D:");
  EXPECT_EQ(meta["draft_root_path"], "D:\\Drafts\\剪映");
  EXPECT_EQ(meta["draft_id"], content["id"]);
}

TEST(DraftWriter, SourcesBecomeFilePaths) {
  // Local asset URLs of either scheme are percent-decoded into file paths, and Windows drive paths
  // get backslashes. Other URLs are decoded but kept as URLs, blob URLs stay unchanged, and a
  // broken escape such as %ZZ stays literal while %41 still decodes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"http://asset.localhost/D%3A%5Cproj%5Ca.mp4", "D:\\proj\\a.mp4"},
      {"http://asset.localhost/C:/x/y.png", "C:\\x\\y.png"},
      {"https://asset.localhost/E%3A%2Fa%20b%2Fc.wav", "E:\\a b\\c.wav"},
      {"asset://localhost/%2Fhome%2Fu%2Fa.mp4", "/home/u/a.mp4"},
      {"file:///C:/media/a.mp4", "C:\\media\\a.mp4"},
      {"file://D:/b.png", "D:\\b.png"},
      {"file:///home/u/a.mp4", "/home/u/a.mp4"},
      {"/home/u/项目/a.mp4", "/home/u/项目/a.mp4"},
      {"https://cdn.example.com/v%201.mp4", "https://cdn.example.com/v 1.mp4"},
      {"blob:http://127.0.0.1:5000/1f0c", "blob:http://127.0.0.1:5000/1f0c"},
      {"http://asset.localhost/%ZZ%41", "%ZZA"},
  };
  for (const auto& [src, path] : cases) EXPECT_EQ(draftPathFromSource(src), path) << src;

  // Round trip: a path turned into a local media URL comes back unchanged through both decoders,
  // even with spaces, percent signs, #, brackets and quotes.
  for (const std::string file : {"/home/u/项目 1/a b.mp4", "/tmp/100%/x#1.png", "/srv/(a)+'b'.wav"}) {
    const std::string url = localMediaUrl(file);
    EXPECT_EQ(draftPathFromSource(url), file) << url;
    EXPECT_EQ(pathFromLocalMediaUrl(url), file) << url;
  }
}

TEST(DraftWriter, AFailedExportLeavesNoDraftFolder) {
  test::TempDir root;
  // A regular file stands where a directory is needed, so creating root/file/drafts must fail, and
  // the error must name the path.
  writeFileAtomic(root / "file", "x");
  try {
    DraftWriter().write(defaultTracks(), "Draft_a", (root / "file" / "drafts").string());
    ADD_FAILURE() << "wrote under a file";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("drafts"), std::string::npos) << e.what();
  }

  // A folder of that name exists already: it stays as it was, and nothing else is left.
  const fs::path drafts = root / "drafts";
  // A folder named like the draft already exists. The write must throw, leave its contents alone
  // and leave no temporary folder beside it.
  fs::create_directories(drafts / "Draft_b");
  writeFileAtomic(drafts / "Draft_b" / "mine.txt", "keep");
  EXPECT_THROW(DraftWriter().write(defaultTracks(), "Draft_b", drafts.string()), Error);
  EXPECT_EQ(readFile(drafts / "Draft_b" / "mine.txt"), "keep");
  EXPECT_EQ(std::distance(fs::directory_iterator(drafts), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(drafts / "Draft_b"), fs::directory_iterator()), 1);

  // A draft name that climbs out of the directory is refused.
  EXPECT_THROW(DraftWriter().write(defaultTracks(), "../escape", drafts.string()), Error);
}

TEST(DraftExport, NamesTheDraftAfterTheTimeAndNeedsTheDirectory) {
  // Milliseconds since the epoch become a UTC name; 42 ms shows as -042 before the Z.
  EXPECT_EQ(draftNameAt(1738312200000), "Draft_2025-01-31T08-30-00-000Z");
  EXPECT_EQ(draftNameAt(1738312200042), "Draft_2025-01-31T08-30-00-042Z");
  ManualClock clock;
  const DraftWriter writer;
  // A missing path and an empty path are both refused with ExportPathMissing.
  for (const std::optional<std::string>& path : {std::optional<std::string>(), std::optional<std::string>("")}) {
    try {
      exportDraft(defaultTracks(), path, clock, writer);
      ADD_FAILURE() << "exported without a directory";
    } catch (const ExportPathMissing& e) {
      EXPECT_STREQ(e.what(), "未配置导出路径");
    }
  }
}

}  // namespace
}  // namespace tavrin

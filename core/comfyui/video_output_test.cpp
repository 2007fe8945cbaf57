// Finding the clip in history entries shaped as servers write them: SaveVideo under `images`
// with `animated`, video nodes under `gifs` and `videos`, previews beside them.
#include "core/comfyui/video_output.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using json = nlohmann::json;

// A finished entry around `outputs`, as /history/<id> gives it.
json entry(const json& outputs) {
  // The prompt, status and meta members copy a real entry; the lookup reads only outputs, so these
  // members check that the rest of the entry is ignored.
  return {{"prompt", {3, "5f3c", json::object(), {{"client_id", "c1"}}, json::array({"75"})}},
          {"outputs", outputs},
          {"status", {{"status_str", "success"}, {"completed", true}, {"messages", json::array()}}},
          {"meta", json::object()}};
}

// Each case runs the whole lookup, and what describes the rule it pins down.
TEST(VideoOutput, FindsTheClipOfEachKindOfOutput) {
  struct Case {
    const char* what;
    const char* outputs;
    const char* node;  // nullptr: no clip
    const char* filename;
    const char* subfolder;
  };
  // In "nodes in numeric order", 75 comes before 102 as a number although "102" sorts first as
  // text. In "numeric ids before subgraph ids", "92:80" is not numeric, so 200 is visited first.
  // In "a saved clip before an earlier node's temp preview", the saved-only pass skips node 43 and
  // takes 74. In "animated but no file named", the first entry lacks a filename and the second is
  // a string, so neither names a file.
  const Case cases[] = {
      {"SaveVideo under images, animated",
       R"({"75": {"images": [{"filename": "LTX_2.0_i2v_00001_.mp4", "subfolder": "video", "type": "output"}],
                  "animated": [true]}})",
       "75", "LTX_2.0_i2v_00001_.mp4", "video"},
      {"video node under gifs, beside a preview of the frames",
       R"({"12": {"images": [{"filename": "ComfyUI_temp_abcd_00001_.png", "subfolder": "", "type": "temp"}]},
           "31": {"gifs": [{"filename": "Wan_00003.mp4", "subfolder": "", "type": "output",
                            "format": "video/h264-mp4", "frame_rate": 16.0, "workflow": "Wan_00003.png"}]}})",
       "31", "Wan_00003.mp4", ""},
      {"under videos",
       R"({"8": {"videos": [{"filename": "clip_00001.webm", "subfolder": "out", "type": "output"}]}})",
       "8", "clip_00001.webm", "out"},
      {"gifs before an animated picture of an earlier node",
       R"({"9": {"images": [{"filename": "anim_00001_.webp", "subfolder": "", "type": "output"}], "animated": [true]},
           "40": {"gifs": [{"filename": "final_00001.mp4", "subfolder": "", "type": "output"}]}})",
       "40", "final_00001.mp4", ""},
      {"gifs before videos in one output",
       R"({"5": {"videos": [{"filename": "b.mp4", "subfolder": "", "type": "output"}],
                 "gifs": [{"filename": "a.mp4", "subfolder": "", "type": "output"}]}})",
       "5", "a.mp4", ""},
      {"nodes in numeric order, not text order",
       R"({"102": {"gifs": [{"filename": "late.mp4", "subfolder": "", "type": "output"}]},
           "75": {"gifs": [{"filename": "early.mp4", "subfolder": "", "type": "output"}]}})",
       "75", "early.mp4", ""},
      {"numeric ids before subgraph ids",
       R"({"92:80": {"videos": [{"filename": "inner.mp4", "subfolder": "", "type": "output"}]},
           "200": {"videos": [{"filename": "outer.mp4", "subfolder": "", "type": "output"}]}})",
       "200", "outer.mp4", ""},
      {"an unflagged output whose file is a video",
       R"({"75": {"images": [{"filename": "cover.png", "subfolder": "video", "type": "output"},
                             {"filename": "LTX_00002_.MP4", "subfolder": "video", "type": "output"}]}})",
       "75", "LTX_00002_.MP4", "video"},
      {"an entry flagged itself",
       R"({"75": {"images": [{"filename": "LTX_00004_", "subfolder": "", "type": "output", "animated": true}]}})",
       "75", "LTX_00004_", ""},
      {"a gifs entry without a file gives way to videos",
       R"({"6": {"gifs": [{"format": "video/h264-mp4"}],
                 "videos": [{"filename": "v.mp4", "subfolder": "", "type": "output"}]}})",
       "6", "v.mp4", ""},
      {"empty lists give way to an animated output",
       R"({"3": {"gifs": [], "videos": []},
           "75": {"images": [{"filename": "LTX_00005_.mp4", "subfolder": "video", "type": "output"}],
                  "animated": [true]}})",
       "75", "LTX_00005_.mp4", "video"},
      {"a saved clip before an earlier node's temp preview",
       R"({"43": {"gifs": [{"filename": "Wan_preview_00001.mp4", "subfolder": "", "type": "temp"}]},
           "74": {"gifs": [{"filename": "Wan_00001.mp4", "subfolder": "", "type": "output"}]}})",
       "74", "Wan_00001.mp4", ""},
      {"a saved animated picture before a temp clip under gifs",
       R"({"43": {"gifs": [{"filename": "raw.mp4", "subfolder": "", "type": "temp"}]},
           "75": {"images": [{"filename": "LTX_00006_.mp4", "subfolder": "video", "type": "output"}],
                  "animated": [true]}})",
       "75", "LTX_00006_.mp4", "video"},
      {"still pictures only",
       R"({"9": {"images": [{"filename": "ComfyUI_00001_.png", "subfolder": "", "type": "output"}]}})",
       nullptr, "", ""},
      {"not animated",
       R"({"9": {"images": [{"filename": "ComfyUI_00001_.png", "subfolder": "", "type": "output"}],
                 "animated": [false]}})",
       nullptr, "", ""},
      {"animated but no file named",
       R"({"75": {"images": [{"subfolder": "video", "type": "output"}, "LTX.mp4"], "animated": [true]}})",
       nullptr, "", ""},
      {"no outputs", R"({})", nullptr, "", ""},
      {"outputs of the wrong type", R"({"75": "LTX.mp4", "76": [{"filename": "x.mp4"}]})", nullptr, "", ""},
  };
  // A case with a null node expects no clip; any other case names the node and file expected.
  for (const Case& c : cases) {
    const auto found = findVideoOutput(entry(json::parse(c.outputs)));
    if (!c.node) {
      EXPECT_FALSE(found) << c.what;
      continue;
    }
    // On failure ASSERT_TRUE returns from the test, so found is never dereferenced when empty, and
    // the later cases do not run.
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->nodeId, c.node) << c.what;
    EXPECT_EQ(found->file.filename, c.filename) << c.what;
    EXPECT_EQ(found->file.subfolder, c.subfolder) << c.what;
    // Every case that finds a clip expects a saved file, because the saved-only pass finds each of
    // them before the pass that accepts previews.
    EXPECT_EQ(found->file.type, "output") << c.what;
  }
  // Only a preview: it is the clip.
  const auto preview = findVideoOutput(entry(json::parse(
      R"({"43": {"gifs": [{"filename": "Wan_preview_00002.mp4", "subfolder": "", "type": "temp"}]}})")));
  // With nothing saved, the first pass finds nothing and the second pass accepts the temp file.
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->file.type, "temp");
}

TEST(VideoOutput, AnEntryWithoutOutputsHasNoClip) {
  // No outputs member.
  EXPECT_FALSE(findVideoOutput(json::object()));
  // The outputs member must be an object; an array is rejected even when it is empty.
  EXPECT_FALSE(findVideoOutput(json{{"outputs", json::array()}}));
  EXPECT_FALSE(findVideoOutput(json{{"outputs", nullptr}}));
  // The entry itself must be an object; an array or a null json yields nothing.
  EXPECT_FALSE(findVideoOutput(json::array()));
  EXPECT_FALSE(findVideoOutput(json()));
}

}  // namespace
}  // namespace tavrin

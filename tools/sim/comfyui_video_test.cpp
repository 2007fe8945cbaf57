// The ComfyUI simulator's clips, as a client downloads them: reported where a real server reports
// them, in a codec and container browsers play, with the size, length and rate the graph asks for.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/base/base64.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/media/png_encoder.h"
#include "core/media/test_pictures.h"
#include "core/net/http_client.h"
#include "tools/sim/clip_facts.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/comfyui_video.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::ComfyClipShape;
using sim::ComfyUiSim;

// Sends one request to the simulator with a 20-second timeout, marking the body as JSON only when
// there is one.
HttpResponse callSim(const std::string& method, const std::string& url, std::optional<std::string> body = {}) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  if (request.body) request.headers.emplace_back("Content-Type", "application/json");
  request.timeout = std::chrono::seconds(20);
  return HttpClient::send(request);
}

// Queues the graph and waits for its history entry.
json runToHistory(const ComfyUiSim& sim, const json& graph) {
  // Every run uses client id c1; the prompt id from the 200 answer is what the history is keyed
  // by.
  const HttpResponse queued = callSim("POST", sim.baseUrl() + "/prompt", json({{"client_id", "c1"}, {"prompt", graph}}).dump());
  EXPECT_EQ(queued.status, 200) << queued.body;
  const std::string id = json::parse(queued.body)["prompt_id"];
  // Waits up to 600 polls 50 ms apart, about thirty seconds, for runs that encode real clips.
  for (int i = 0; i < 600; ++i) {
    const json history = json::parse(callSim("GET", sim.baseUrl() + "/history/" + id).body);
    if (history.contains(id)) return history[id];
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ADD_FAILURE() << "the run did not end";
  return json::object();
}

// Fetches the clip by the filename, subfolder and type its history entry reported, and expects it
// served as MP4.
std::string viewClip(const ComfyUiSim& sim, const json& file) {
  const HttpResponse r = callSim("GET", sim.baseUrl() + "/view?filename=" + file["filename"].get<std::string>() +
                                         "&subfolder=" + file["subfolder"].get<std::string>() +
                                         "&type=" + file["type"].get<std::string>());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.contentType(), "video/mp4");
  return r.body;
}

// A workflow a user mapped: its length from a constant node, its rate and size as plain inputs.
json mappedGraph() {
  // requestedClipShape reads this as 640x360 from the latent node, 120 frames through the
  // PrimitiveInt link, and 30 fps from CreateVideo, so a 4-second clip.
  return {{"1", {{"class_type", "PrimitiveInt"}, {"inputs", {{"value", 120}}}}},
          {"2", {{"class_type", "EmptyLTXVLatentVideo"},
                 {"inputs", {{"width", 640}, {"height", 360}, {"length", {"1", 0}}, {"batch_size", 1}}}}},
          {"3", {{"class_type", "CreateVideo"}, {"inputs", {{"fps", 30}, {"images", {"2", 0}}}}}},
          {"4", {{"class_type", "SaveVideo"},
                 {"inputs", {{"video", {"3", 0}}, {"filename_prefix", "video/mapped"}, {"format", "auto"}, {"codec", "auto"}}}}}};
}

TEST(ComfyUiSimVideo, ClipsHaveTheAskedSizeLengthAndRateAndAreReportedAsARealServerDoes) {
  sim::ComfyUiSimOptions options;
  options.workPerNode = std::chrono::milliseconds(5);
  ComfyUiSim sim(options);
  sim.start();
  // One small solid 64x48 PNG, base64-encoded, serves as every start and end frame.
  const std::string frame = base64Encode(encodePng(test::solidPicture(64, 48, {90, 120, 30, 255})));
  struct Case {
    const char* name;
    json graph;
    std::string codec;   // the simulator's videoCodec
    std::string node;    // the output holding the clip
    std::string list;    // "images" (SaveVideo, with animated) or "gifs" (VHS_VideoCombine)
    std::string type;    // "output" or "temp"
    const char* clipCodec;
    int width, height, frames;
    double fps;
  };
  // One Wan graph of 81 frames serves two cases: its unsaved preview and its interpolated saved
  // output.
  const json wan = buildWanFirstLastFrameGraph({.startFrameBase64 = frame, .endFrameBase64 = frame, .frameCount = 81});
  // LTX sizes of 1281x737 are expected as 1280x736. The Wan saved node gets (81-1)*2+1 = 161
  // frames at 32 fps, so its length stays near the preview's 81/16 seconds.
  const Case cases[] = {
      // The core sends LTX sizes as multiples of 32 plus one; the encoder needs even ones.
      {"LTX 16:9", buildLtxFirstFrameGraph({.startFrameBase64 = frame, .width = 1281, .height = 737, .frameCount = 129}),
       "", "75", "images", "output", "h264", 1280, 736, 129, 25},
      {"LTX 9:16 as VP9", buildLtxFirstFrameGraph({.startFrameBase64 = frame, .width = 737, .height = 1281, .frameCount = 97}),
       "vp9", "75", "images", "output", "vp9", 736, 1280, 97, 25},
      // The preview before frame interpolation is unsaved; the saved clip has twice the frames, less one.
      {"Wan preview", wan, "", "43", "gifs", "temp", "h264", 1280, 960, 81, 16},
      {"Wan saved", wan, "", "74", "gifs", "output", "h264", 1280, 960, 161, 32},
      {"mapped", mappedGraph(), "", "4", "images", "output", "h264", 640, 360, 120, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty codec option means the simulator's default, expected to come out as h264.
    sim.setOptions({{"videoCodec", c.codec}});
    const json entry = runToHistory(sim, c.graph);
    ASSERT_EQ(entry["status"]["status_str"], "success") << entry["status"].dump();
    const json output = entry["outputs"][c.node];
    ASSERT_EQ(output[c.list].size(), 1u) << output.dump();
    // Only SaveVideo outputs list clips under images, paired with an animated flag of true.
    if (c.list == "images") {
      EXPECT_EQ(output["animated"], json::array({true}));
    }
    const json file = output[c.list][0];
    EXPECT_EQ(file["type"], c.type);
    // Every clip, VP9 included, is expected in an .mp4 file.
    EXPECT_TRUE(file["filename"].get<std::string>().ends_with(".mp4"));

    const sim::ClipFacts clip = sim::readClipFacts(viewClip(sim, file));
    ASSERT_EQ(clip.error, "");
    EXPECT_EQ(clip.codec, c.clipCodec);
    EXPECT_EQ(clip.pixelFormat, "yuv420p");
    EXPECT_EQ(clip.width, c.width);
    EXPECT_EQ(clip.height, c.height);
    EXPECT_EQ(clip.frames, c.frames);
    EXPECT_NEAR(clip.fps, c.fps, 0.01);
    // Duration must agree with frames over rate to within 0.05 s: 129/25 gives 5.16 s.
    EXPECT_NEAR(clip.seconds, c.frames / c.fps, 0.05);
    // The index must come before the media data, so playback can start before the download ends.
    EXPECT_TRUE(clip.indexFirst) << "a browser plays it while it loads";
  }
  // Padded for a large download, it is the same clip. (Another prefix: the same graph again would
  // come from the cache.)
  sim.setOptions({{"videoCodec", ""}, {"videoMinBytes", 2 << 20}});
  // Same graph with a new filename prefix, so it runs again rather than answering from the node
  // cache.
  json graph = mappedGraph();
  graph["4"]["inputs"]["filename_prefix"] = "video/padded";
  const json padded = runToHistory(sim, graph);
  const std::string bytes = viewClip(sim, padded["outputs"]["4"]["images"][0]);
  // 2 << 20 is 2,097,152 bytes; padding must reach at least that much and still parse as the same
  // 120-frame clip.
  EXPECT_GE(bytes.size(), 2u << 20);
  EXPECT_EQ(sim::readClipFacts(bytes).frames, 120);
}

TEST(ComfyUiSimVideo, TheClipShapeIsReadFromTheNodesTheOutputDependsOn) {
  // Cases that fix nothing expect exactly this fallback back.
  const ComfyClipShape fallback{512, 384, 16, 8};
  // Appends an output node linked to the given node; the output itself holds no numbers, so every
  // value comes from upstream.
  auto save = [](json graph, const json& from) {
    graph["out"] = {{"class_type", "VHS_VideoCombine"}, {"inputs", {{"images", from}}}};
    return graph;
  };
  const json one = {"a", 0};
  // In the linked case, node a is nearest. Its 300 width, its height of 200 via Int's Number, its
  // 33 frames via PrimitiveInt and its rate 12 beat b's 10x10 and fps 50.
  struct Case {
    const char* name;
    json graph;
    std::map<std::string, Picture> pictures;
    ComfyClipShape expected;
  };
  // In the other cases: GetImageSize holds no constant, so the fallback stays. Length 9 tripled
  // gives 25. The 300x200 picture scaled to 1000 in multiples of 16 gives 1008x672, cut to
  // 992x672. A 2000x1000 size under a 1000 limit gives 1000x500. Width -5 leaves height alone
  // unused.
  const Case cases[] = {
      {"nothing said", save({{"a", {{"class_type", "X"}, {"inputs", json::object()}}}}, one), {}, {512, 384, 16, 8}},
      {"the loaded picture's size", save({{"a", {{"class_type", "LoadImage"}, {"inputs", json::object()}}}}, one),
       {{"a", test::solidPicture(40, 30, {1, 2, 3, 255})}}, {40, 30, 16, 8}},
      {"plain and linked numbers, the nearest rate",
       save({{"a", {{"class_type", "V"}, {"inputs", {{"width", 300}, {"height", {"n", 0}}, {"frame_rate", 12},
                                                     {"num_frames", {"m", 0}}, {"images", {"b", 0}}}}}},
             {"b", {{"class_type", "W"}, {"inputs", {{"fps", 50}, {"width", 10}, {"height", 10}}}}},
             {"n", {{"class_type", "Int"}, {"inputs", {{"Number", 200}}}}},
             {"m", {{"class_type", "PrimitiveInt"}, {"inputs", {{"value", 33}}}}}},
            one),
       {}, {300, 200, 33, 12}},
      {"a link to a node that is not a constant says nothing",
       save({{"a", {{"class_type", "V"}, {"inputs", {{"width", {"b", 0}}, {"height", {"b", 1}}, {"length", {"b", 2}}}}}},
             {"b", {{"class_type", "GetImageSize"}, {"inputs", {{"image", {"c", 0}}}}}},
             {"c", {{"class_type", "C"}, {"inputs", json::object()}}}},
            one),
       {}, {512, 384, 16, 8}},
      {"interpolated frames",
       save({{"a", {{"class_type", "RIFE VFI"}, {"inputs", {{"multiplier", 3}, {"frames", {"b", 0}}}}}},
             {"b", {{"class_type", "V"}, {"inputs", {{"length", 9}}}}}},
            one),
       {}, {512, 384, 25, 8}},
      {"the longer edge of a wide picture, rounded, cut to multiples",
       save({{"a", {{"class_type", "ImageResizeKJv2"}, {"inputs", {{"divisible_by", 32}, {"image", {"b", 0}}}}}},
             {"b", {{"class_type", "Scale"}, {"inputs", {{"scale_to_length", 1000}, {"round_to_multiple", "16"},
                                                        {"image", {"p", 0}}}}}},
             {"p", {{"class_type", "easy loadImageBase64"}, {"inputs", json::object()}}}},
            one),
       {{"p", test::solidPicture(300, 200, {1, 2, 3, 255})}}, {992, 672, 16, 8}},
      {"a longer-edge limit",
       save({{"a", {{"class_type", "ResizeImagesByLongerEdge"}, {"inputs", {{"longer_edge", 1000}, {"images", {"b", 0}}}}}},
             {"b", {{"class_type", "ResizeImageMaskNode"}, {"inputs", {{"resize_type.width", 2000}, {"resize_type.height", 1000}}}}}},
            one),
       {}, {1000, 500, 16, 8}},
      {"absurd numbers are left out",
       save({{"a", {{"class_type", "V"}, {"inputs", {{"width", -5}, {"height", 100}, {"length", 1e300}, {"fps", 0}}}}}}, one),
       {}, {512, 384, 16, 8}},
  };
  for (const Case& c : cases) {
    const ComfyClipShape got = sim::requestedClipShape(c.graph, "out", c.pictures, fallback);
    EXPECT_EQ(got.width, c.expected.width) << c.name;
    EXPECT_EQ(got.height, c.expected.height) << c.name;
    EXPECT_EQ(got.frames, c.expected.frames) << c.name;
    // fps is compared exactly, which the expected 8 and 12 allow as exact doubles.
    EXPECT_EQ(got.fps, c.expected.fps) << c.name;
  }
}

}  // namespace
}  // namespace tavrin

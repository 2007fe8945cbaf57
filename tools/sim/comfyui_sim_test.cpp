// The ComfyUI simulator over real sockets, as the client meets it: uploads, refusals, the
// message order of a run, history, downloads of the files it made, errors and interrupts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <thread>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/media/picture_decoder.h"
#include "core/media/png_encoder.h"
#include "core/media/test_pictures.h"
#include "core/net/http_client.h"
#include "core/testsupport/blocking_socket.h"
#include "core/testsupport/golden.h"
#include "tools/sim/comfyui_outputs.h"
#include "tools/sim/comfyui_service.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::ComfyUiSim;
using sim::ComfyUiSimOptions;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Sends one request through HttpClient and returns the response as it came. A JSON Content-Type
// header goes out only when a body is given, so a bodiless POST such as the plain /interrupt
// reaches the server with neither body nor type. The 20 s timeout bounds each call, so a server
// that never answers ends in a transfer error instead of a hung test.
HttpResponse call(const std::string& method, const std::string& url, std::optional<std::string> body = {}) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  if (request.body) request.headers.emplace_back("Content-Type", "application/json");
  request.timeout = std::chrono::seconds(20);
  return HttpClient::send(request);
}

// Builds the multipart form the upload route reads. The data goes in an "image" file part tagged
// image/png whatever it holds (WAV bytes are sent this way too), "overwrite" is added only when it
// is true, and "type" is always "input".
HttpResponse upload(const std::string& base, const std::string& name, const std::string& data,
                    bool overwrite) {
  HttpRequest request;
  request.method = "POST";
  request.url = base + "/upload/image";
  Multipart form;
  form.addFile("image", data, name, "image/png");
  if (overwrite) form.addText("overwrite", "true");
  form.addText("type", "input");
  request.multipart = form;
  request.timeout = std::chrono::seconds(20);
  return HttpClient::send(request);
}

// Width and height from a PNG's IHDR.
std::pair<uint32_t, uint32_t> pngSize(const std::string& png) {
  // PNG layout: an 8-byte signature, then the first chunk's 4-byte length at offset 8, its type at
  // 12, the width at 16 and the height at 20. So 24 bytes is the least that holds both numbers.
  EXPECT_GE(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  // Reads four bytes as a big-endian unsigned number, so bytes 00 00 01 40 give 0x140 = 320. Each
  // char passes through uint8_t first, so bytes of 0x80 and above are not sign-extended into the
  // high bits.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(png[at])) << 24) | (uint32_t(uint8_t(png[at + 1])) << 16) |
           (uint32_t(uint8_t(png[at + 2])) << 8) | uint32_t(uint8_t(png[at + 3]));
  };
  return {be32(16), be32(20)};
}

// A socket for one client id, its greeting already read. Reads give up after 30 s so a broken
// simulator fails the test instead of hanging it.
class Socket {
 public:
  // The greeting must be a status message whose sid echoes the client id; that binds the socket to
  // this id. The constructor consumes the greeting, so callers start from the first message after
  // it.
  Socket(const ComfyUiSim& sim, const std::string& clientId) {
    client_.connect("ws://127.0.0.1:" + std::to_string(sim.port()) + "/ws?clientId=" + clientId);
    const json greeting = next();
    EXPECT_EQ(greeting["type"], "status");
    EXPECT_EQ(greeting["data"]["sid"], clientId);
  }

  // A closed socket becomes an Error here. The drop_socket and restart tests rely on this to end
  // their endless read loops.
  json next() {
    const auto text = client_.next();
    if (!text) throw Error("socket closed");
    return json::parse(*text);
  }

  // Messages up to and including `executing` with node null; crystools and status messages
  // are kept as they come.
  std::vector<json> untilFinished() {
    // Collects every message, whatever its type, and stops at the executing message whose node is
    // null, the last message of a run.
    std::vector<json> out;
    for (;;) {
      json m = next();
      out.push_back(m);
      if (m["type"] == "executing" && m["data"]["node"].is_null()) return out;
    }
  }

  // Binary frames received so far, kept apart from the text messages that next() parses.
  std::vector<test::BlockingSocket::BinaryFrame> binaryFrames() const { return client_.binaryFrames(); }

 private:
  test::BlockingSocket client_;
};

// "type" or "type:node" per message, for comparing orders.
std::vector<std::string> shape(const std::vector<json>& messages) {
  // Example: {"type":"executing","data":{"node":"3"}} becomes "executing:3", a null node becomes
  // "executing:null", and a message whose data has no node field, such as status, becomes just its
  // type.
  std::vector<std::string> out;
  for (const auto& m : messages) {
    std::string s = m["type"];
    const json& d = m["data"];
    if (d.contains("node")) s += ":" + (d["node"].is_null() ? std::string("null") : d["node"].get<std::string>());
    // Only progress on node 3, the sampler in samplerGraph, gets its step value appended. A value
    // of 2 gives "progress:3/2", so step sequences can be compared without matching progress from
    // other nodes.
    if (s == "progress:3") s += "/" + std::to_string(d["value"].get<int>());
    out.push_back(s);
  }
  return out;
}

// A text-to-image graph as a client sends it: every required input given.
json samplerGraph(int width, int height, int steps) {
  // Node 5 is the graph's only output node, so it sends the one executed message of a run. The
  // steps value goes to node 3's sampler, and a run shows that many progress messages.
  return {
      {"1", {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", "sd_xl_base_1.0.safetensors"}}}}},
      {"2", {{"class_type", "EmptyLatentImage"}, {"inputs", {{"width", width}, {"height", height}, {"batch_size", 1}}}}},
      {"3", {{"class_type", "KSampler"},
             {"inputs", {{"model", {"1", 0}}, {"positive", {"6", 0}}, {"negative", {"7", 0}}, {"latent_image", {"2", 0}},
                         {"steps", steps}, {"seed", 1}, {"cfg", 7.5}, {"sampler_name", "euler"},
                         {"scheduler", "normal"}, {"denoise", 1}}}}},
      {"4", {{"class_type", "VAEDecode"}, {"inputs", {{"samples", {"3", 0}}, {"vae", {"1", 2}}}}}},
      {"5", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"4", 0}}, {"filename_prefix", "shot"}}}}},
      {"6", {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", "a lighthouse"}, {"clip", {"1", 1}}}}}},
      {"7", {{"class_type", "CLIPTextEncode"}, {"inputs", {{"text", ""}, {"clip", {"1", 1}}}}}},
  };
}

std::string queue(const ComfyUiSim& sim, const std::string& clientId, const json& graph) {
  // Posts the graph together with the client id, so the run's messages reach that client's socket.
  // It expects 200 and an empty node_errors object and returns the new prompt id; a refused prompt
  // is reported, but parsing continues.
  const HttpResponse r = call("POST", sim.baseUrl() + "/prompt",
                              json({{"client_id", clientId}, {"prompt", graph}}).dump());
  EXPECT_EQ(r.status, 200) << r.body;
  const json answer = json::parse(r.body);
  EXPECT_EQ(answer["node_errors"], json::object());
  return answer["prompt_id"];
}

ComfyUiSimOptions quick() {
  // 10 ms of simulated work per node keeps each run short while every node still gets its own
  // executing message.
  ComfyUiSimOptions o;
  o.workPerNode = std::chrono::milliseconds(10);
  return o;
}

TEST(ComfyUiSim, UploadThenRunSendsTheRealOrderAndServesTheImage) {
  ComfyUiSim sim(quick());
  sim.start();
  // Overwrite is set, so the answer names the file exactly as asked rather than a renamed copy.
  const HttpResponse up = upload(sim.baseUrl(), "face.png", sim::makePng(40, 25, 200, 10, 10), true);
  ASSERT_EQ(up.status, 200);
  EXPECT_EQ(json::parse(up.body), json({{"name", "face.png"}, {"subfolder", ""}, {"type", "input"}}));

  Socket socket(sim, "c1");
  // The second client stays connected to show that run messages go to the prompt's own client
  // while status broadcasts reach everyone.
  Socket other(sim, "c2");
  const json graph = {
      {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "face.png"}}}}},
      {"2", {{"class_type", "ImageScale"},
             {"inputs", {{"image", {"1", 0}}, {"width", 320}, {"height", 200}, {"upscale_method", "area"}, {"crop", "disabled"}}}}},
      {"3", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"2", 0}}, {"filename_prefix", "shot"}}}}},
  };
  const std::string id = queue(sim, "c1", graph);
  const std::vector<json> messages = socket.untilFinished();
  EXPECT_THAT(shape(messages),
              ElementsAre("status", "status", "execution_start", "execution_cached", "executing:1",
                          "executing:2", "executing:3", "executed:3", "execution_success", "status",
                          "executing:null"));
  for (const auto& m : messages) {
    // Status messages are broadcasts with no prompt id; every other message of the run must carry
    // this prompt's id.
    if (m["type"] != "status") {
      EXPECT_EQ(m["data"]["prompt_id"], id) << m;
    }
  }
  // Counting through the order above, index 7 is "executed:3", the save node's only executed
  // message. The history entry's outputs must match it.
  const json output = messages[7]["data"]["output"];
  EXPECT_EQ(output, json::parse(R"({"images":[{"filename":"shot_00001_.png","subfolder":"","type":"output"}]})"));

  // The other client saw only the status broadcasts.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(other.next()["type"], "status");

  const json history = json::parse(call("GET", sim.baseUrl() + "/history/" + id).body);
  ASSERT_TRUE(history.contains(id));
  const json& entry = history[id];
  EXPECT_EQ(entry["status"]["status_str"], "success");
  EXPECT_EQ(entry["status"]["completed"], true);
  std::vector<std::string> recorded;
  // The entry's message list holds only the three execution events, not the executing or executed
  // messages.
  for (const auto& m : entry["status"]["messages"]) recorded.push_back(m[0]);
  EXPECT_THAT(recorded, ElementsAre("execution_start", "execution_cached", "execution_success"));
  EXPECT_EQ(entry["outputs"]["3"], output);
  // entry["prompt"] is the queue item [number, prompt id, graph, extra data, output ids]. Index 1
  // is the id and index 3 the extra data that carries the client id.
  EXPECT_EQ(entry["prompt"][1], id);
  EXPECT_EQ(entry["prompt"][3]["client_id"], "c1");
  EXPECT_TRUE(entry["meta"].contains("3"));
  // An unknown id answers an empty object, and the /api prefix reaches the same route.
  EXPECT_EQ(call("GET", sim.baseUrl() + "/api/history/nope").body, "{}");

  // The name comes from filename_prefix "shot" plus a counter, so the first save is
  // shot_00001_.png. Its size, 320x200, comes from ImageScale and not from the 40x25 upload.
  const HttpResponse file = call("GET", sim.baseUrl() + "/view?filename=shot_00001_.png&subfolder=&type=output");
  ASSERT_EQ(file.status, 200);
  EXPECT_EQ(file.contentType(), "image/png");
  EXPECT_EQ(pngSize(file.body), std::make_pair(320u, 200u));
  const HttpResponse missing = call("GET", sim.baseUrl() + "/view?filename=none.png&type=output");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_EQ(file.header("accept-ranges"), "bytes");
  EXPECT_FALSE(file.header("etag").empty());
  EXPECT_FALSE(file.header("last-modified").empty());
  // The refusals a real server gives (recorded).
  const std::pair<std::string, int> refusals[] = {
      {"/view", 404},
      {"/view?filename=x.png&type=bogus", 400},
      {"/view?filename=../x.png", 400},
      {"/view?filename=x.png&subfolder=../..", 403},
      {"/api/view?filename=nothing.png", 404},
  };
  // Each refusal must have the listed status and an empty body.
  for (const auto& [path, status] : refusals) {
    const HttpResponse refused = call("GET", sim.baseUrl() + path);
    EXPECT_EQ(refused.status, status) << path;
    EXPECT_EQ(refused.body, "") << path;
  }
}

TEST(ComfyUiSim, SamplerReportsProgressAndAudioAndVideoAreRealFiles) {
  ComfyUiSim sim(quick());
  sim.start();
  // The upload route does not inspect content: the four bytes "RIFF" are stored under a .wav name,
  // and LoadAudio later finds the file by that name.
  ASSERT_EQ(upload(sim.baseUrl(), "voice.wav", "RIFF", true).status, 200);
  Socket socket(sim, "c1");
  json graph = samplerGraph(256, 128, 3);
  graph["16"] = {{"class_type", "VHS_VideoCombine"},
                 {"inputs", {{"images", {"4", 0}}, {"frame_rate", 8}, {"loop_count", 0}, {"filename_prefix", "clip"},
                             {"format", "video/h264-mp4"}, {"pingpong", false}, {"save_output", true}}}};
  graph["17"] = {{"class_type", "LoadAudio"}, {"inputs", {{"audio", "voice.wav"}}}};
  graph["18"] = {{"class_type", "SaveAudio"}, {"inputs", {{"audio", {"17", 0}}, {"filename_prefix", "audio/ComfyUI"}}}};
  queue(sim, "c1", graph);
  const std::vector<json> messages = socket.untilFinished();
  const auto s = shape(messages);
  // Finds the sampler's executing message. The three messages after it must be its progress, one
  // per step with values 1 to 3.
  const auto at = std::find(s.begin(), s.end(), "executing:3");
  ASSERT_NE(at, s.end());
  EXPECT_THAT(std::vector<std::string>(at, at + 4),
              ElementsAre("executing:3", "progress:3/1", "progress:3/2", "progress:3/3"));
  // The first progress message carries max equal to the step count given to samplerGraph, here 3.
  EXPECT_EQ(messages[at - s.begin() + 1]["data"]["max"], 3);

  std::map<std::string, json> executed;
  for (const auto& m : messages)
    if (m["type"] == "executed") executed[m["data"]["node"]] = m["data"]["output"];
  // Three output nodes report: 5 (SaveImage), 16 (VHS_VideoCombine) and 18 (SaveAudio). Their
  // entries sit under "images", "gifs" and "audio".
  ASSERT_EQ(executed.size(), 3u);
  const json image = executed["5"]["images"][0];
  const json video = executed["16"]["gifs"][0];
  const json audio = executed["18"]["audio"][0];
  // Builds the /view query from an output entry's own filename, subfolder and type, the way a
  // client fetches a result.
  auto view = [&](const json& e) {
    return call("GET", sim.baseUrl() + "/view?filename=" + e["filename"].get<std::string>() +
                           "&subfolder=" + e["subfolder"].get<std::string>() + "&type=" + e["type"].get<std::string>());
  };
  EXPECT_EQ(pngSize(view(image).body), std::make_pair(256u, 128u));
  const HttpResponse mp4 = view(video);
  EXPECT_EQ(mp4.contentType(), "video/mp4");
  // An MP4 begins with its ftyp box: four bytes of size, then the box type at offset 4.
  EXPECT_EQ(mp4.body.substr(4, 4), "ftyp");
  const HttpResponse wav = view(audio);
  // The prefix "audio/ComfyUI" puts the saved file in the "audio" subfolder.
  EXPECT_EQ(audio["subfolder"], "audio");
  EXPECT_EQ(wav.contentType(), "audio/wav");
  // A WAV file starts with "RIFF", a four-byte size, then "WAVE" at offset 8.
  EXPECT_EQ(wav.body.substr(0, 4), "RIFF");
  EXPECT_EQ(wav.body.substr(8, 4), "WAVE");
}

TEST(ComfyUiSim, TheSameGraphAgainComesFromTheCache) {
  ComfyUiSim sim(quick());
  sim.start();
  Socket socket(sim, "c1");
  queue(sim, "c1", samplerGraph(64, 64, 1));
  const std::vector<json> first = socket.untilFinished();
  queue(sim, "c1", samplerGraph(64, 64, 1));
  const std::vector<json> again = socket.untilFinished();
  // The identical second run executes no node. execution_cached lists all seven nodes, and only
  // the output node 5 sends executed again, with no executing messages at all.
  EXPECT_THAT(shape(again), ElementsAre("status", "status", "execution_start", "execution_cached", "executed:5",
                                        "execution_success", "status", "executing:null"));
  EXPECT_THAT(again[3]["data"]["nodes"].get<std::vector<std::string>>(),
              UnorderedElementsAre("1", "2", "3", "4", "5", "6", "7"));
  // The first run ends with executed:5, execution_success, status and executing:null, so index
  // first.size() - 4 is its executed:5.
  EXPECT_EQ(again[4]["data"]["output"], first[first.size() - 4]["data"]["output"]);

  // A changed sampler runs again, with what depends on it; the loader stays cached.
  queue(sim, "c1", samplerGraph(64, 64, 2));
  const std::vector<json> changed = socket.untilFinished();
  // Raising steps from 1 to 2 changes node 3. Node 4 reads node 3's output and node 5 reads node
  // 4's, so those three run again while 1, 2, 6 and 7 keep their cached results.
  EXPECT_THAT(changed[3]["data"]["nodes"].get<std::vector<std::string>>(), UnorderedElementsAre("1", "2", "6", "7"));
  EXPECT_THAT(shape(changed), ::testing::Contains("executing:3"));
}

TEST(ComfyUiSim, NodeErrorSendsExecutionErrorThenFinishes) {
  ComfyUiSim sim(quick());
  // Options can be set before start(). failNode "4" picks VAEDecode in samplerGraph, and
  // errorMessage becomes the reported exception message.
  sim.setOptions({{"fail", "node_error"}, {"failNode", "4"}, {"errorMessage", "out of memory"}});
  sim.start();
  Socket socket(sim, "c1");
  const std::string id = queue(sim, "c1", samplerGraph(64, 64, 2));
  const std::vector<json> messages = socket.untilFinished();
  const auto s = shape(messages);
  ASSERT_GE(s.size(), 3u);
  // Nothing runs after the failure: only the status broadcast and the final executing null follow
  // the error.
  EXPECT_THAT(std::vector<std::string>(s.end() - 3, s.end()),
              ElementsAre("execution_error", "status", "executing:null"));
  const json error = messages[messages.size() - 3]["data"];
  EXPECT_EQ(error["node_id"], "4");
  EXPECT_EQ(error["node_type"], "VAEDecode");
  EXPECT_EQ(error["exception_message"], "out of memory");
  EXPECT_TRUE(error["traceback"].is_array());
  // executed lists the nodes that finished before node 4 failed. Node 5 depends on node 4 and so
  // never runs.
  EXPECT_THAT(error["executed"].get<std::vector<std::string>>(), UnorderedElementsAre("1", "2", "3", "6", "7"));
  const json entry = json::parse(call("GET", sim.baseUrl() + "/history/" + id).body)[id];
  EXPECT_EQ(entry["status"]["status_str"], "error");
  // A failed run is stored as not completed, with execution_error as the last recorded message.
  EXPECT_EQ(entry["status"]["completed"], false);
  EXPECT_EQ(entry["status"]["messages"].back()[0], "execution_error");
}

TEST(ComfyUiSim, InterruptEndsAGraphThatRunsForever) {
  ComfyUiSim sim(quick());
  sim.setOptions({{"forever", true}});
  sim.start();
  Socket socket(sim, "c1");
  queue(sim, "c1", samplerGraph(64, 64, 5));
  // Reads until the first progress message, so the sampler is known to be running when the
  // interrupt arrives. With forever set, the run would never end on its own.
  for (json m = socket.next(); m["type"] != "progress"; m = socket.next()) {
  }
  EXPECT_EQ(call("POST", sim.baseUrl() + "/interrupt", json({{"client_id", "c1"}}).dump()).status, 200);
  const auto s = shape(socket.untilFinished());
  const auto at = std::find(s.begin(), s.end(), "execution_interrupted");
  ASSERT_NE(at, s.end());
  // An interrupted run ends like a failed one: the interrupt message, the status broadcast, then
  // executing null.
  EXPECT_THAT(std::vector<std::string>(at, s.end()), ElementsAre("execution_interrupted", "status", "executing:null"));
}

TEST(ComfyUiSim, PromptRefusalsHaveTheRealBodies) {
  ComfyUiSim sim(quick());
  // With VAEDecode marked missing, any graph that uses it is refused as if the class did not exist
  // at all.
  sim.setOptions({{"missingClasses", {"VAEDecode"}}});
  sim.start();
  // EmptyLatentImage is not an output node, so this graph has nothing to run toward and is refused
  // as having no outputs.
  const json noOutput = {{"1", {{"class_type", "EmptyLatentImage"}, {"inputs", json::object()}}}};
  const struct {
    std::string body;
    int status;
    std::string expected;  // exact JSON, or a piece of text for non-JSON answers
  } cases[] = {
      {json({{"prompt", {{"1", {{"class_type", "NoSuchNode"}, {"inputs", json::object()}}}}}}).dump(), 400,
       R"({"error":{"type":"invalid_prompt","message":"Cannot execute because node NoSuchNode does not exist.","details":"Node ID '#1'","extra_info":{}},"node_errors":[]})"},
      {json({{"prompt", samplerGraph(64, 64, 1)}}).dump(), 400,
       R"({"error":{"type":"invalid_prompt","message":"Cannot execute because node VAEDecode does not exist.","details":"Node ID '#4'","extra_info":{}},"node_errors":[]})"},
      {json({{"prompt", noOutput}}).dump(), 400,
       R"({"error":{"type":"prompt_no_outputs","message":"Prompt has no outputs","details":"","extra_info":{}},"node_errors":[]})"},
      {R"({"client_id":"x"})", 400, R"({"error":"no prompt","node_errors":[]})"},
      {"{not json", 500, ""},
  };
  // Cases with an empty expected string check only the status, since that answer is not JSON.
  for (const auto& c : cases) {
    const HttpResponse r = call("POST", sim.baseUrl() + "/prompt", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (c.expected.empty()) continue;
    EXPECT_EQ(json::parse(r.body), json::parse(c.expected)) << c.body;
  }
  // The graph is well formed, but its file was never uploaded. The check against the input folder
  // refuses it before it is queued, and the error sits on node 1, the loader, not on the output.
  const json graph = {
      {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "absent.png"}}}}},
      {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}}}}},
  };
  const HttpResponse invalid = call("POST", sim.baseUrl() + "/api/prompt", json({{"prompt", graph}}).dump());
  EXPECT_EQ(invalid.status, 400);
  EXPECT_EQ(json::parse(invalid.body)["error"]["type"], "prompt_outputs_failed_validation");
  EXPECT_EQ(json::parse(invalid.body)["node_errors"]["1"]["class_type"], "LoadImage");
}

TEST(ComfyUiSim, UploadRenamesTakenNamesOnlyWithoutOverwrite) {
  ComfyUiSim sim(quick());
  sim.start();
  // Uploads under the name in.png each time and returns the name the server chose to store it
  // under.
  auto nameOf = [&](const std::string& data, bool overwrite) {
    const HttpResponse r = upload(sim.baseUrl(), "in.png", data, overwrite);
    EXPECT_EQ(r.status, 200);
    return json::parse(r.body)["name"].get<std::string>();
  };
  EXPECT_EQ(nameOf("a", false), "in.png");
  EXPECT_EQ(nameOf("a", false), "in.png");  // same content: same file
  // Different content under a taken name, without overwrite, is stored with " (1)" before the
  // extension.
  EXPECT_EQ(nameOf("b", false), "in (1).png");
  // With overwrite the taken name is reused even though the content differs.
  EXPECT_EQ(nameOf("c", true), "in.png");

  // A form that has a type but no image part is refused with 400 and an empty body.
  HttpRequest empty;
  empty.method = "POST";
  empty.url = sim.baseUrl() + "/upload/image";
  Multipart form;
  form.addText("type", "input");
  empty.multipart = form;
  const HttpResponse r = HttpClient::send(empty);
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body, "");

  // As recorded: an empty file name or an unknown type makes the server fail, a name leaving
  // the folder is refused.
  const struct {
    std::string name;
    std::string type;
    int status;
  } refusals[] = {{"", "input", 500}, {"a.png", "bogus", 500}, {"../a.png", "input", 400}};
  for (const auto& c : refusals) {
    HttpRequest request;
    request.method = "POST";
    request.url = sim.baseUrl() + "/upload/image";
    Multipart parts;
    parts.addFile("image", "x", c.name, "image/png");
    parts.addText("type", c.type);
    request.multipart = parts;
    EXPECT_EQ(HttpClient::send(request).status, c.status) << c.name << " " << c.type;
  }
  // The input folder is dataDir()/input, so "../a.png" would land at dataDir()/a.png. The refusal
  // must leave no file there.
  EXPECT_FALSE(std::filesystem::exists(sim.dataDir() / "a.png"));
}

TEST(ComfyUiSim, ObjectInfoListsInstalledClassesAndModels) {
  ComfyUiSim sim(quick());
  // Both options change what object_info reports: checkpoints fills the loader's choice list, and
  // missingClasses hides SaveVideo.
  sim.setOptions({{"checkpoints", {"a.safetensors", "b.ckpt"}}, {"missingClasses", {"SaveVideo"}}});
  sim.start();
  const json ckpt = json::parse(call("GET", sim.baseUrl() + "/object_info/CheckpointLoaderSimple").body);
  // A choice input is described as an array whose first element is the list of allowed values, in
  // the order they were given.
  EXPECT_EQ(ckpt["CheckpointLoaderSimple"]["input"]["required"]["ckpt_name"][0],
            json({"a.safetensors", "b.ckpt"}));
  const HttpResponse unknown = call("GET", sim.baseUrl() + "/api/object_info/SaveVideo");
  EXPECT_EQ(unknown.status, 200);
  // A hidden or unknown class answers 200 with an empty object, not 404.
  EXPECT_EQ(unknown.body, "{}");
  const json all = json::parse(call("GET", sim.baseUrl() + "/object_info").body);
  for (const char* cls : {"LoadImage", "SaveImage", "KSampler", "CLIPTextEncode", "VAEDecode",
                          "EmptyLatentImage", "ImageScale", "PreviewImage", "LoadAudio", "SaveAudio",
                          "VHS_VideoCombine"})
    EXPECT_TRUE(all.contains(cls)) << cls;
  // Without the cpu option the stats report a CUDA device first.
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/system_stats").body)["devices"][0]["type"], "cuda");
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/queue").body),
            json::parse(R"({"queue_running":[],"queue_pending":[]})"));
  // queue_remaining is 0 because nothing is queued or running yet.
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/prompt").body)["exec_info"]["queue_remaining"], 0);
}

TEST(ComfyUiSim, SocketFailureModes) {
  ComfyUiSim sim(quick());
  // no_socket refuses the socket handshake itself, so connect() throws before any greeting.
  sim.setOptions({{"fail", "no_socket"}});
  sim.start();
  test::BlockingSocket refused;
  EXPECT_THROW(refused.connect("ws://127.0.0.1:" + std::to_string(sim.port()) + "/ws?clientId=c1"), Error);

  // Changed while the server runs. The greeting still arrives, so the socket opens, but once the
  // prompt is queued the server closes it and next() throws Error, which ends the loop below.
  sim.setOptions({{"fail", "drop_socket"}});
  Socket socket(sim, "c1");
  queue(sim, "c1", samplerGraph(64, 64, 1));
  EXPECT_THROW(
      {
        for (;;) socket.next();
      },
      Error);
}

TEST(ComfyUiSim, ApiKeyIsCheckedWhenSet) {
  ComfyUiSim sim(quick());
  sim.setOptions({{"apiKey", "k1"}});
  sim.start();
  // Without an Authorization header the request is refused with 401.
  EXPECT_EQ(call("GET", sim.baseUrl() + "/system_stats").status, 401);
  HttpRequest request;
  request.url = sim.baseUrl() + "/system_stats";
  // The key travels as a Bearer token. With it, the same route answers 200.
  request.headers.emplace_back("Authorization", "Bearer k1");
  EXPECT_EQ(HttpClient::send(request).status, 200);
}

TEST(ComfyUiSim, CrystoolsMonitorReachesEverySocket) {
  ComfyUiSim sim(quick());
  // crystoolsMs sets the period between monitor messages; 20 ms keeps the wait short.
  sim.setOptions({{"crystools", true}, {"crystoolsMs", 20}});
  sim.start();
  Socket socket(sim, "c1");
  // Monitor messages arrive mixed with status messages, so others are skipped until one comes.
  json m = socket.next();
  while (m["type"] != "crystools.monitor") m = socket.next();
  EXPECT_TRUE(m["data"]["cpu_utilization"].is_number());
  EXPECT_TRUE(m["data"]["ram_used_percent"].is_number());
  // The default form lists the cards under "gpus", each with numeric load, memory and temperature
  // fields.
  const json gpu = m["data"]["gpus"][0];
  for (const char* key : {"gpu_utilization", "vram_used", "vram_total", "vram_used_percent", "gpu_temperature"})
    EXPECT_TRUE(gpu[key].is_number()) << key;
}

// The next resource-monitor message on the socket.
json nextMonitor(Socket& socket) {
  // Skips every other message type and blocks until a monitor message arrives, or until next()
  // throws.
  json m = socket.next();
  while (m["type"] != "crystools.monitor") m = socket.next();
  return m["data"];
}

TEST(ComfyUiSim, MonitorSendsEitherFormAndACpuServerHasNoCard) {
  ComfyUiSim sim(quick());
  sim.setOptions({{"crystools", true}, {"crystoolsMs", 20}, {"crystoolsForm", "devices"}});
  sim.start();
  Socket socket(sim, "c1");
  // The "devices" form lists the CPU first, then the card.
  const json devices = nextMonitor(socket)["devices"];
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["type"], "cpu");
  EXPECT_EQ(devices[1]["type"], "cuda");
  EXPECT_EQ(devices[1]["vram_total"], 24564);  // megabytes
  EXPECT_LT(devices[1]["vram_free"].get<double>(), 24564);

  // The switch affects only later monitor messages. Messages already sent in the old form may
  // still wait on the socket, so the loop below skips any that still have "devices".
  sim.setOptions({{"crystoolsForm", "gpus"}, {"cpu", true}});
  json data = nextMonitor(socket);
  while (data.contains("devices")) data = nextMonitor(socket);
  EXPECT_EQ(data["device_type"], "cpu");
  // A CPU-only server reports its card entry with vram_total -1.
  EXPECT_EQ(data["gpus"][0]["vram_total"], -1);
  // An unknown form name is refused with invalid_argument.
  EXPECT_THROW(sim.setOptions({{"crystoolsForm", "list"}}), std::invalid_argument);
}

TEST(ComfyUiSim, MemoryStaysFilledAfterARunUntilTheReleaseGraphRuns) {
  ComfyUiSim sim(quick());
  sim.setOptions({{"crystools", true}, {"crystoolsMs", 20}});
  sim.start();
  Socket socket(sim, "c1");
  // The second message: the first may have been made just before the run's end.
  auto usedShare = [&] {
    nextMonitor(socket);
    const json gpu = nextMonitor(socket)["gpus"][0];
    // The share is used memory over total. Idle it is 0.1; after a run it is 0.7, because the
    // loaded models stay in memory.
    return gpu["vram_used"].get<double>() / gpu["vram_total"].get<double>();
  };
  EXPECT_NEAR(usedShare(), 0.1, 1e-9);
  queue(sim, "c1", samplerGraph(64, 64, 1));
  socket.untilFinished();
  // The finished run leaves memory filled; nothing frees it on its own.
  EXPECT_NEAR(usedShare(), 0.7, 1e-9);
  // Queued twice: the release node is never taken from the cache.
  for (int i = 0; i < 2; ++i) {
    // A normal run first, so memory is full again before each release.
    queue(sim, "c1", samplerGraph(64, 64, 1));
    socket.untilFinished();
    // The release graph is queued twice with identical content. Its node 1 still runs the second
    // time, and the share drops back to 0.1 both times.
    queue(sim, "c1", buildMemoryReleaseGraph());
    const auto messages = shape(socket.untilFinished());
    EXPECT_THAT(messages, ::testing::Contains("executing:1"));
    EXPECT_THAT(messages, ::testing::Contains("execution_success"));
    EXPECT_NEAR(usedShare(), 0.1, 1e-9) << i;
  }
}

TEST(ComfyUiSim, NewerServersSendPreviewsAndMessageTypesOlderClientsDoNotKnow) {
  ComfyUiSim sim(quick());
  // 4 << 20 is 4,194,304 bytes per preview frame.
  sim.setOptions({{"previews", true}, {"previewBytes", 4 << 20}, {"newMessages", true}});
  sim.start();
  Socket socket(sim, "c1");
  // With newMessages set, a feature_flags message comes right after the greeting, before any
  // status message.
  const json flags = socket.next();
  EXPECT_EQ(flags["type"], "feature_flags");
  EXPECT_TRUE(flags["data"].contains("max_upload_size"));
  queue(sim, "c1", samplerGraph(64, 64, 2));
  const auto s = shape(socket.untilFinished());
  // IsSupersetOf lets progress_state and other newer messages sit between the progress messages.
  EXPECT_THAT(s, ::testing::IsSupersetOf({"progress:3/1", "progress:3/2"}));
  // One progress_state per step and one when the node is done.
  EXPECT_EQ(std::count(s.begin(), s.end(), "progress_state"), 3);
  // Two steps give two preview frames.
  const auto frames = socket.binaryFrames();
  ASSERT_EQ(frames.size(), 2u);  // one per step, sent with the step's progress
  for (const auto& frame : frames) {
    EXPECT_EQ(frame.size, 4u << 20);
    // frame.size is checked for the full length and only the first 12 bytes of head for content:
    // the eight fixed bytes the test expects, then the start of the PNG signature.
    EXPECT_EQ(frame.head.substr(0, 12), std::string("\0\0\0\1\0\0\0\2\x89PNG", 12));
  }
}

TEST(ComfyUiSim, RoutesFailOrStallOnDemand) {
  ComfyUiSim sim(quick());
  sim.start();
  const std::string viewUrl = sim.baseUrl() + "/view?filename=a.png&type=output";
  const std::string historyUrl = sim.baseUrl() + "/api/history/x";
  // "error" makes each named route answer 500.
  sim.setOptions({{"failUpload", "error"}, {"failHistory", "error"}, {"failView", "error"}});
  EXPECT_EQ(upload(sim.baseUrl(), "a.png", "x", true).status, 500);
  EXPECT_EQ(call("GET", historyUrl).status, 500);
  const HttpResponse view = call("GET", viewUrl);
  EXPECT_EQ(view.status, 500);
  // /view's error answer carries a text body, not an empty one.
  EXPECT_THAT(view.body, HasSubstr("Server got itself in trouble"));

  // /view now stalls while uploads work again; the upload answering 200 shows that each route is
  // set on its own.
  sim.setOptions({{"failView", "stall"}, {"failUpload", "none"}});
  EXPECT_EQ(upload(sim.baseUrl(), "a.png", "x", true).status, 200);
  HttpRequest request;
  request.url = viewUrl;
  // A stalled route never answers, so the short timeout makes the client give up with a timedOut
  // TransferError.
  request.timeout = std::chrono::milliseconds(300);
  try {
    HttpClient::send(request);
    ADD_FAILURE() << "a stalled /view must not answer";
  } catch (const TransferError& e) {
    EXPECT_EQ(e.failure(), TransferFailure::timedOut);
  }

  // Each value has the wrong type or lies out of range, and setOptions throws invalid_argument for
  // each one.
  for (const json& bad : {json{{"failView", "sometimes"}}, json{{"failHistory", 1}}, json{{"historyDelayMs", -1}},
                          json{{"previewBytes", "big"}}, json{{"newMessages", "yes"}}})
    EXPECT_THROW(sim.setOptions(bad), std::invalid_argument) << bad;
  EXPECT_EQ(sim.options().failView, sim::ComfyUiRouteFailure::stall);  // a refused change changes nothing
}

TEST(ComfyUiSim, HistoryCanBeEmptyRightAfterSuccess) {
  ComfyUiSim sim(quick());
  // The history entry appears 400 ms after the run ends.
  sim.setOptions({{"historyDelayMs", 400}});
  sim.start();
  Socket socket(sim, "c1");
  const std::string id = queue(sim, "c1", samplerGraph(64, 64, 1));
  // Reads only up to execution_success; the run's later messages stay unread on the socket.
  for (json m = socket.next(); m["type"] != "execution_success"; m = socket.next()) {
  }
  // Within the delay the entry is missing both by id and from the full list.
  EXPECT_EQ(call("GET", sim.baseUrl() + "/history/" + id).body, "{}");
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/history").body), json::object());
  json entry;
  // Polls up to 100 times, 20 ms apart: about 2 s plus request time, well past the 400 ms delay.
  for (int i = 0; i < 100 && entry.empty(); ++i) {
    entry = json::parse(call("GET", sim.baseUrl() + "/history/" + id).body);
    if (entry.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(entry.contains(id));
  EXPECT_EQ(entry[id]["status"]["status_str"], "success");
}

// POSTs a JSON body and gives the answer's status.
int post(const ComfyUiSim& sim, const std::string& path, const json& body) {
  // These control routes answer with an empty body; the status goes back to the caller.
  const HttpResponse r = call("POST", sim.baseUrl() + path, body.dump());
  EXPECT_EQ(r.body, "") << path;
  return r.status;
}

// The /queue answer holds queue_running and queue_pending, each a list of queue items.
json queueNow(const ComfyUiSim& sim) { return json::parse(call("GET", sim.baseUrl() + "/queue").body); }

// Waits until `id` runs (as /queue tells).
void waitRunning(const ComfyUiSim& sim, const std::string& id) {
  // Polls up to 500 times, 10 ms apart, about 5 s. Index 1 of a queue item is its prompt id.
  for (int i = 0; i < 500; ++i) {
    const json q = queueNow(sim);
    if (!q["queue_running"].empty() && q["queue_running"][0][1] == id) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ADD_FAILURE() << id << " never ran";
}

TEST(ComfyUiSim, InterruptStopsOnlyTheNamedPromptAndQueueDeleteRemovesAWaitingOne) {
  ComfyUiSim sim(quick());
  sim.setOptions({{"forever", true}});
  sim.start();
  Socket mine(sim, "mine");
  Socket theirs(sim, "theirs");
  // forever keeps the first prompt running, so the other two stay pending behind it.
  const std::string running = queue(sim, "theirs", samplerGraph(64, 64, 5));
  const std::string waiting = queue(sim, "mine", samplerGraph(64, 32, 5));
  const std::string last = queue(sim, "mine", samplerGraph(32, 32, 5));
  waitRunning(sim, running);

  // The queue in the real shape: [number, prompt id, graph, extra data, output ids].
  const json q = queueNow(sim);
  ASSERT_EQ(q["queue_running"].size(), 1u);
  // The running prompt is number 0 and the first pending one is number 1. Each lists "5",
  // samplerGraph's save node, as its output id.
  EXPECT_EQ(q["queue_running"][0], json::array({0, running, samplerGraph(64, 64, 5), {{"client_id", "theirs"}}, {"5"}}));
  ASSERT_EQ(q["queue_pending"].size(), 2u);
  EXPECT_EQ(q["queue_pending"][0], json::array({1, waiting, samplerGraph(64, 32, 5), {{"client_id", "mine"}}, {"5"}}));
  EXPECT_EQ(q["queue_pending"][1][1], last);

  // Naming a prompt that waits stops nothing; deleting it takes it off the queue.
  EXPECT_EQ(post(sim, "/interrupt", {{"client_id", "mine"}, {"prompt_id", waiting}}), 200);
  // An unknown id in the delete list does not make the request fail; the known one is removed.
  EXPECT_EQ(post(sim, "/api/queue", {{"delete", {waiting, "unknown"}}}), 200);
  const json after = queueNow(sim);
  EXPECT_EQ(after["queue_running"][0][1], running);
  ASSERT_EQ(after["queue_pending"].size(), 1u);
  EXPECT_EQ(after["queue_pending"][0][1], last);
  // Deleting the running prompt through the queue does not stop it either.
  EXPECT_EQ(post(sim, "/queue", {{"delete", {running}}}), 200);
  EXPECT_EQ(queueNow(sim)["queue_running"][0][1], running);

  // Naming the running prompt stops it; only its own client hears of it.
  EXPECT_EQ(post(sim, "/interrupt", {{"prompt_id", running}}), 200);
  // Only the client that queued the running prompt hears of its interrupt.
  const auto s = shape(theirs.untilFinished());
  EXPECT_THAT(std::vector<std::string>(s.end() - 3, s.end()), ElementsAre("execution_interrupted", "status", "executing:null"));
  // The last prompt runs next; an interrupt without a prompt id stops whatever runs.
  waitRunning(sim, last);
  // call() sends no body here, so the interrupt names no prompt and stops whatever runs, which
  // waitRunning has just shown to be the last prompt.
  EXPECT_EQ(call("POST", sim.baseUrl() + "/interrupt").status, 200);
  std::vector<json> ours = mine.untilFinished();
  for (const json& m : ours) {
    if (m["type"] == "status") continue;
    EXPECT_EQ(m["data"]["prompt_id"], last) << m;  // nothing of the deleted or the other prompt
  }
  EXPECT_THAT(shape(ours), ::testing::Contains("execution_interrupted"));
  // A prompt deleted while waiting leaves no history entry; the interrupted one is stored with
  // status "error".
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/history/" + waiting).body), json::object());
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/history/" + running).body)[running]["status"]["status_str"],
            "error");
}

TEST(ComfyUiSim, QueueClearRemovesEveryWaitingPrompt) {
  ComfyUiSim sim(quick());
  sim.setOptions({{"forever", true}});
  sim.start();
  const std::string running = queue(sim, "c1", samplerGraph(64, 64, 5));
  // Steps 6, 7 and 8 make three distinct pending prompts.
  for (int i = 0; i < 3; ++i) queue(sim, "c1", samplerGraph(64, 64, 6 + i));
  waitRunning(sim, running);
  EXPECT_EQ(post(sim, "/queue", {{"clear", true}}), 200);
  EXPECT_EQ(queueNow(sim)["queue_pending"], json::array());
  // queue_remaining still counts the running prompt after the pending ones are cleared.
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/prompt").body)["exec_info"]["queue_remaining"], 1);
  EXPECT_EQ(post(sim, "/interrupt", json::object()), 200);
  // Waits up to about 5 s for the interrupted prompt to leave the running list.
  for (int i = 0; i < 500 && !queueNow(sim)["queue_running"].empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(queueNow(sim), json::parse(R"({"queue_running":[],"queue_pending":[]})"));
}

TEST(ComfyUiSim, APromptWithoutClientIdTellsNobodyButItsInterruption) {
  ComfyUiSim sim(quick());
  sim.start();
  Socket a(sim, "a");
  Socket b(sim, "b");
  // Finished without a client id: the sockets get only the status broadcasts.
  const HttpResponse r = call("POST", sim.baseUrl() + "/prompt", json({{"prompt", samplerGraph(64, 64, 1)}}).dump());
  // The body has no client_id, so no socket is addressed by the run.
  ASSERT_EQ(r.status, 200);
  const std::string quiet = json::parse(r.body)["prompt_id"];
  // Each socket sees three status broadcasts, the same count the bystander saw in the first test.
  for (Socket* s : {&a, &b})
    for (int i = 0; i < 3; ++i) {
      const json m = s->next();
      EXPECT_EQ(m["type"], "status") << m;
      EXPECT_FALSE(m["data"].contains("sid")) << m;  // broadcasts carry no sid
    }
  // Extra data, index 3 of the prompt item, is an empty object when no client id was given.
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/history/" + quiet).body)[quiet]["prompt"][3], json::object());

  // Interrupted without a client id: every socket hears execution_interrupted.
  sim.setOptions({{"forever", true}});
  const HttpResponse r2 = call("POST", sim.baseUrl() + "/prompt", json({{"prompt", samplerGraph(64, 64, 4)}}).dump());
  const std::string loud = json::parse(r2.body)["prompt_id"];
  // Waiting until it runs ensures the interrupt does not arrive before the prompt has started.
  waitRunning(sim, loud);
  EXPECT_EQ(post(sim, "/interrupt", json::object()), 200);
  for (Socket* s : {&a, &b}) {
    json m = s->next();
    while (m["type"] == "status") m = s->next();
    // Status broadcasts were skipped; the first other message on each socket must be the
    // interrupt.
    EXPECT_EQ(m["type"], "execution_interrupted");
    EXPECT_EQ(m["data"]["prompt_id"], loud);
    // The endless run is in the sampler, node 3, when it is interrupted.
    EXPECT_EQ(m["data"]["node_id"], "3");
  }
}

TEST(ComfyUiSim, APreviewOnACheapBranchIsShownBeforeTheMainOutput) {
  ComfyUiSim sim(quick());
  sim.start();
  ASSERT_EQ(upload(sim.baseUrl(), "ref.png", sim::makePng(8, 8, 1, 2, 3), true).status, 200);
  Socket socket(sim, "c1");
  json graph = samplerGraph(64, 64, 2);
  graph["8"] = {{"class_type", "LoadImage"}, {"inputs", {{"image", "ref.png"}}}};
  graph["9"] = {{"class_type", "PreviewImage"}, {"inputs", {{"images", {"8", 0}}}}};
  graph["10"] = {{"class_type", "VAEEncode"}, {"inputs", {{"pixels", {"8", 0}}, {"vae", {"1", 2}}}}};
  // The sampler now starts from VAEEncode of the loaded picture. Loader 8 therefore feeds both the
  // preview and the sampler's input, and the cheap preview can finish before the sampler starts.
  graph["3"]["inputs"]["latent_image"] = {"10", 0};  // the sampler starts from the loaded picture
  const std::string id = queue(sim, "c1", graph);
  const auto messages = socket.untilFinished();
  const auto s = shape(messages);
  const auto preview = std::find(s.begin(), s.end(), "executed:9");
  const auto sampler = std::find(s.begin(), s.end(), "executing:3");
  const auto save = std::find(s.begin(), s.end(), "executed:5");
  ASSERT_NE(preview, s.end());
  ASSERT_NE(save, s.end());
  // The preview comes before the sampler, and the sampler before the save.
  EXPECT_LT(preview, sampler);
  EXPECT_LT(sampler, save);
  // PreviewImage writes a temp file, SaveImage an output file.
  EXPECT_EQ(messages[preview - s.begin()]["data"]["output"]["images"][0]["type"], "temp");
  EXPECT_EQ(messages[save - s.begin()]["data"]["output"]["images"][0]["type"], "output");
  // The end: success, then the status, then executing null; the history is there by then.
  EXPECT_THAT(std::vector<std::string>(s.end() - 3, s.end()), ElementsAre("execution_success", "status", "executing:null"));
  const json entry = json::parse(call("GET", sim.baseUrl() + "/history/" + id).body)[id];
  // The prompt item lists the output ids "5" then "9", and both outputs are stored.
  EXPECT_EQ(entry["prompt"][4], json::array({"5", "9"}));
  EXPECT_TRUE(entry["outputs"].contains("5"));
  EXPECT_TRUE(entry["outputs"].contains("9"));
}

// The body of a recorded answer of a real server.
json recorded(const std::string& name) {
  // Read from the test data file once, on first use, and kept for the rest of the process.
  static const json recording = [] {
    std::ifstream in(test::testdataPath("tools/sim", "comfyui-recorded-answers.json"));
    return json::parse(in);
  }();
  // at() throws for a name the recording lacks instead of adding an empty entry.
  return recording.at(name);
}

// width is JSON so callers can pass numbers out of range or text. Height 8 and batch 1 are fixed,
// and node 2 is the only output.
json emptyImageSaveGraph(const json& width) {
  return {{"1", {{"class_type", "EmptyImage"}, {"inputs", {{"width", width}, {"height", 8}, {"batch_size", 1}, {"color", 0}}}}},
          {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "probe"}}}}}};
}

TEST(ComfyUiSim, PromptsAreCheckedAgainstTheNodeDefinitionsLikeARealServer) {
  ComfyUiSim sim(quick());
  sim.start();
  // Drops a required link input from the save node.
  json noImages = emptyImageSaveGraph(8);
  noImages["2"]["inputs"].erase("images");
  json missingLink = emptyImageSaveGraph(8);
  // Links to node "7", which this graph does not contain.
  missingLink["2"]["inputs"]["images"] = {"7", 0};
  json model = samplerGraph(64, 64, 1);
  // A diffusion model name outside the simulator's list, fed to the sampler in place of the
  // checkpoint's model.
  model["11"] = {{"class_type", "UNETLoader"}, {"inputs", {{"unet_name", "flux_dev.safetensors"}, {"weight_dtype", "default"}}}};
  model["3"]["inputs"]["model"] = {"11", 0};
  json sampler = samplerGraph(64, 64, 1);
  // A sampler name outside the allowed choices.
  sampler["3"]["inputs"]["sampler_name"] = "euler_magic";
  json mismatch = emptyImageSaveGraph(8);
  // CheckpointLoaderSimple's output 0 is a MODEL, linked where SaveImage expects IMAGE.
  mismatch["3"] = {{"class_type", "CheckpointLoaderSimple"}, {"inputs", {{"ckpt_name", "sd_xl_base_1.0.safetensors"}}}};
  mismatch["2"]["inputs"]["images"] = {"3", 0};
  const struct {
    json graph;
    std::string node;  // the node the error is on
    json error;        // its one error, traceback left out
    std::string details;  // the refusal's details: the output's own errors
  } cases[] = {
      {emptyImageSaveGraph(-5), "1",
       json::parse(R"j({"type":"value_smaller_than_min","message":"Value -5 smaller than min of 1","details":"width",
          "extra_info":{"input_name":"width","input_config":["INT",{"default":512,"min":1,"max":16384,"step":1}],"received_value":-5}})j"),
       ""},
      {emptyImageSaveGraph(20000), "1",
       json::parse(R"j({"type":"value_bigger_than_max","message":"Value 20000 bigger than max of 16384","details":"width",
          "extra_info":{"input_name":"width","input_config":["INT",{"default":512,"min":1,"max":16384,"step":1}],"received_value":20000}})j"),
       ""},
      {emptyImageSaveGraph("wide"), "1",
       json::parse(R"j({"type":"invalid_input_type","message":"Failed to convert an input value to a INT value",
          "details":"width, wide, could not convert string to float: 'wide'",
          "extra_info":{"input_name":"width","input_config":["INT",{"default":512,"min":1,"max":16384,"step":1}],"received_value":"wide",
          "exception_message":"could not convert string to float: 'wide'"}})j"),
       ""},
      {noImages, "2",
       json::parse(R"j({"type":"required_input_missing","message":"Required input is missing","details":"images","extra_info":{"input_name":"images"}})j"),
       "Required input is missing: images"},
      {missingLink, "2",
       json::parse(R"j({"type":"exception_during_validation","message":"Exception when validating node","details":"'7'","extra_info":{"exception_type":"KeyError"}})j"),
       "Exception when validating node: '7'"},
      {model, "11", json(), ""},
      {sampler, "3", json(), ""},
      {mismatch, "2",
       json::parse(R"j({"type":"return_type_mismatch","message":"Return type mismatch between linked nodes",
          "details":"images, received_type(MODEL) mismatch input_type(IMAGE)",
          "extra_info":{"input_name":"images","input_config":["IMAGE",{"tooltip":"The images to save."}],"received_type":"MODEL","linked_node":["3",0]}})j"),
       "Return type mismatch between linked nodes: images, received_type(MODEL) mismatch input_type(IMAGE)"},
  };
  for (const auto& c : cases) {
    const HttpResponse r = call("POST", sim.baseUrl() + "/prompt", json({{"client_id", "c1"}, {"prompt", c.graph}}).dump());
    ASSERT_EQ(r.status, 400) << c.graph;
    json body = json::parse(r.body);
    // The top-level error is the same for every case. Its details repeat the output node's own
    // error, so noImages, whose error is on node 2, gives "Required input is missing: images",
    // while the width errors on node 1 leave them empty.
    EXPECT_EQ(body["error"], json({{"type", "prompt_outputs_failed_validation"}, {"message", "Prompt outputs failed validation"},
                                   {"details", c.details}, {"extra_info", json::object()}}))
        << c.graph;
    ASSERT_EQ(body["node_errors"].size(), 1u) << body;
    json& nodeError = body["node_errors"][c.node];
    // dependent_outputs names the output that needs the failing node: "5" in sampler graphs, "2"
    // in the small save graphs.
    EXPECT_EQ(nodeError["dependent_outputs"], json::array({c.graph.contains("5") ? "5" : "2"}));
    EXPECT_EQ(nodeError["class_type"], c.graph[c.node]["class_type"]);
    ASSERT_EQ(nodeError["errors"].size(), 1u) << body;
    // The traceback differs from run to run, so it is removed before comparing.
    nodeError["errors"][0]["extra_info"].erase("traceback");
    // The model and sampler cases have no exact error here; their details are checked after the
    // loop.
    if (!c.error.is_null()) {
      EXPECT_EQ(nodeError["errors"][0], c.error);
    }
  }
  // Model and sampler names are checked against the option lists, which the refusal quotes.
  const json modelError = json::parse(call("POST", sim.baseUrl() + "/prompt", json({{"prompt", model}}).dump()).body);
  const json& e = modelError["node_errors"]["11"]["errors"][0];
  EXPECT_EQ(e["type"], "value_not_in_list");
  EXPECT_EQ(e["message"], "Value not in list");
  // The refusal quotes the allowed list in details, starting with the simulator's first diffusion
  // model.
  EXPECT_THAT(e["details"].get<std::string>(),
              ::testing::StartsWith("unet_name: 'flux_dev.safetensors' not in ['z_image_turbo_bf16.safetensors', "));
  EXPECT_EQ(e["extra_info"]["received_value"], "flux_dev.safetensors");
  const json samplerError = json::parse(call("POST", sim.baseUrl() + "/prompt", json({{"prompt", sampler}}).dump()).body);
  // For sampler_name, details give only the list's length, and input_config is null.
  EXPECT_EQ(samplerError["node_errors"]["3"]["errors"][0]["details"], "sampler_name: 'euler_magic' not in (list of length 30)");
  EXPECT_TRUE(samplerError["node_errors"]["3"]["errors"][0]["extra_info"]["input_config"].is_null());
  // A model given to the simulator is accepted; numbers given as text are converted.
  sim.setOptions({{"models", {{"diffusion_models", {"flux_dev.safetensors"}}}}});
  // After the model is added to diffusion_models, the same graph is accepted.
  EXPECT_EQ(call("POST", sim.baseUrl() + "/prompt", json({{"prompt", model}}).dump()).status, 200);
  // The text "16" is converted to a number and passes, unlike "wide" above.
  EXPECT_EQ(call("POST", sim.baseUrl() + "/prompt", json({{"prompt", emptyImageSaveGraph("16")}}).dump()).status, 200);
}

TEST(ComfyUiSim, RecordedRefusalsAndAPartlyValidPromptAnswerAsTheRealServerDid) {
  ComfyUiSim sim(quick());
  sim.start();
  // The recorded graphs, sent as recorded.
  for (const char* name : {"refuse bad value", "refuse missing input", "refuse missing file", "refuse unknown class",
                           "refuse no outputs", "refuse no class_type"}) {
    // Each recording holds the graph that was sent, the status and the body the server answered.
    const json c = recorded(name);
    const HttpResponse r = call("POST", sim.baseUrl() + "/prompt", json({{"client_id", "c1"}, {"prompt", c["graph"]}}).dump());
    EXPECT_EQ(r.status, c["status"]) << name;
    EXPECT_EQ(json::parse(r.body), c["body"]) << name;
  }
  // Bodies that are not JSON, or are JSON without an object as the prompt, all get the same
  // plain-text 500.
  for (const std::string body : {"{not json", "[1, 2]", R"({"prompt": [1, 2]})"}) {
    const HttpResponse r = call("POST", sim.baseUrl() + "/prompt", body);
    EXPECT_EQ(r.status, 500) << body;
    EXPECT_EQ(r.body, "500 Internal Server Error\n\nServer got itself in trouble") << body;
  }

  // One output valid, one not: 200 with the other's errors, and only the valid output runs.
  Socket socket(sim, "c1");
  const json partly = recorded("partially valid (one output bad)");
  const HttpResponse r = call("POST", sim.baseUrl() + "/prompt", json({{"client_id", "c1"}, {"prompt", partly["graph"]}}).dump());
  ASSERT_EQ(r.status, 200);
  const json answer = json::parse(r.body);
  // The bad output's errors still come back in node_errors, even though the status is 200.
  EXPECT_EQ(answer["node_errors"], partly["body"]["node_errors"]);
  const std::string id = answer["prompt_id"];
  const auto s = shape(socket.untilFinished());
  EXPECT_THAT(s, ElementsAre("status", "status", "execution_start", "execution_cached", "executing:1", "executing:2",
                             "executed:2", "execution_success", "status", "executing:null"));
  const json entry = json::parse(call("GET", sim.baseUrl() + "/history/" + id).body)[id];
  // Only output 2 appears in the prompt item's output ids, and only one output is stored.
  EXPECT_EQ(entry["prompt"][4], json::array({"2"}));
  EXPECT_EQ(entry["outputs"].size(), 1u);
}

TEST(ComfyUiSim, ObjectInfoListsInputsInDeclaredOrderAsRecorded) {
  ComfyUiSim sim(quick());
  sim.start();
  for (const char* cls : {"EmptyImage", "SaveImage", "ImageScaleBy"}) {
    const HttpResponse r = call("GET", sim.baseUrl() + "/object_info/" + cls);
    // Each parsed body must equal the recorded answer for that class.
    EXPECT_EQ(json::parse(r.body), recorded(std::string("GET /object_info/") + cls)) << cls;
  }
  // The raw text keeps the declared order (a JSON object's keys would otherwise come sorted).
  const std::string text = call("GET", sim.baseUrl() + "/object_info/EmptyImage").body;
  // The order is checked on the raw text because parsing into json would sort the keys.
  EXPECT_LT(text.find("\"width\""), text.find("\"height\""));
  EXPECT_LT(text.find("\"height\""), text.find("\"batch_size\""));
  EXPECT_LT(text.find("\"batch_size\""), text.find("\"color\""));
  const std::string ksampler = call("GET", sim.baseUrl() + "/object_info/KSampler").body;
  EXPECT_LT(ksampler.find("\"model\""), ksampler.find("\"seed\""));
  EXPECT_LT(ksampler.find("\"latent_image\""), ksampler.find("\"denoise\""));
  // Non-ASCII is escaped, as the server's JSON writer does.
  const std::string vhs = call("GET", sim.baseUrl() + "/object_info/VHS_VideoCombine").body;
  EXPECT_EQ(std::count_if(vhs.begin(), vhs.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }), 0);
  EXPECT_EQ(json::parse(vhs)["VHS_VideoCombine"]["display_name"], "Video Combine 🎥🅥🅗🅢");
  // LoadImage lists the input folder's files; the loaders list the simulator's models.
  ASSERT_EQ(upload(sim.baseUrl(), "b.png", sim::makePng(4, 4, 1, 1, 1), true).status, 200);
  ASSERT_EQ(upload(sim.baseUrl(), "a.png", sim::makePng(4, 4, 1, 1, 1), true).status, 200);
  const json load = json::parse(call("GET", sim.baseUrl() + "/object_info/LoadImage").body);
  // The files were uploaded b, then a, but are listed a, then b, so the list is sorted by name.
  EXPECT_EQ(load["LoadImage"]["input"]["required"]["image"][0], json({"a.png", "b.png"}));
  const json vae = json::parse(call("GET", sim.baseUrl() + "/object_info/VAELoader").body);
  EXPECT_THAT(vae["VAELoader"]["input"]["required"]["vae_name"][0].get<std::vector<std::string>>(),
              ::testing::Contains("qwen_image_vae.safetensors"));
}

// The picture at a /view entry, decoded.
Picture viewPicture(const ComfyUiSim& sim, const json& e) {
  // Reports a status other than 200 but still decodes whatever body came back.
  const HttpResponse r = call("GET", sim.baseUrl() + "/view?filename=" + e["filename"].get<std::string>() +
                                         "&subfolder=" + e["subfolder"].get<std::string>() + "&type=" + e["type"].get<std::string>());
  EXPECT_EQ(r.status, 200) << e;
  return decodePicture(r.body);
}

// The RGB of one pixel.
std::array<int, 3> rgbAt(const Picture& p, int x, int y) {
  // row(y) points at the start of a row and each pixel takes channels() bytes, so pixel x starts
  // at x * channels(). The first three bytes are RGB; alpha, if present, is ignored.
  const uint8_t* px = p.row(y) + static_cast<size_t>(x) * p.channels();
  return {px[0], px[1], px[2]};
}

// The outputs of a finished run, by node.
std::map<std::string, json> executedOutputs(const std::vector<json>& messages) {
  // If a node sends executed twice, the later output replaces the earlier one.
  std::map<std::string, json> out;
  for (const auto& m : messages)
    if (m["type"] == "executed") out[m["data"]["node"]] = m["data"]["output"];
  return out;
}

TEST(ComfyUiSim, TheResultIsMadeFromTheLoadedPictures) {
  ComfyUiSim sim(quick());
  sim.start();
  // An 8x8 red picture comes through the upload route; the Base64 loader gets a 6x4 blue one
  // inline.
  ASSERT_EQ(upload(sim.baseUrl(), "red.png", encodePng(test::solidPicture(8, 8, {250, 0, 0, 255})), true).status, 200);
  Socket socket(sim, "c1");
  const json graph = {
      {"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "red.png"}}}}},
      {"2", {{"class_type", "easy loadImageBase64"},
             {"inputs", {{"base64_data", base64Encode(encodePng(test::solidPicture(6, 4, {0, 0, 250, 255})))}, {"image_output", "Preview"},
                         {"save_prefix", "ComfyUI"}}}}},
      {"3", {{"class_type", "ImageBatch"}, {"inputs", {{"image1", {"1", 0}}, {"image2", {"2", 0}}}}}},
      {"4", {{"class_type", "ImageScale"},
             {"inputs", {{"image", {"3", 0}}, {"upscale_method", "area"}, {"width", 64}, {"height", 32}, {"crop", "disabled"}}}}},
      {"5", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"4", 0}}, {"filename_prefix", "tiles"}}}}},
  };
  queue(sim, "c1", graph);
  auto outputs = executedOutputs(socket.untilFinished());
  // The Base64 loader shows the picture it loaded, as a temp preview of its size.
  ASSERT_TRUE(outputs.count("2"));
  // The Base64 loader's own preview is a temp file with the picture it decoded.
  EXPECT_EQ(outputs["2"]["images"][0]["type"], "temp");
  const Picture loaded = viewPicture(sim, outputs["2"]["images"][0]);
  EXPECT_EQ(std::make_pair(loaded.width(), loaded.height()), std::make_pair(6, 4));
  EXPECT_EQ(rgbAt(loaded, 3, 2), (std::array<int, 3>{0, 0, 250}));
  // The result tiles the pictures in node order: the uploaded one left, the Base64 one right.
  const Picture result = viewPicture(sim, outputs["5"]["images"][0]);
  EXPECT_EQ(std::make_pair(result.width(), result.height()), std::make_pair(64, 32));
  // Point (10,16) lies in the left half of the 64x32 result and (50,16) in the right half.
  EXPECT_EQ(rgbAt(result, 10, 16), (std::array<int, 3>{250, 0, 0}));
  EXPECT_EQ(rgbAt(result, 50, 16), (std::array<int, 3>{0, 0, 250}));

  // The same name uploaded again with other content is loaded again, not taken from the cache.
  ASSERT_EQ(upload(sim.baseUrl(), "red.png", encodePng(test::solidPicture(8, 8, {0, 250, 0, 255})), true).status, 200);
  // Same graph, but red.png now holds green. The left half turning green shows that node 1 ran
  // again instead of coming from the cache.
  queue(sim, "c1", graph);
  outputs = executedOutputs(socket.untilFinished());
  EXPECT_EQ(rgbAt(viewPicture(sim, outputs["5"]["images"][0]), 10, 16), (std::array<int, 3>{0, 250, 0}));

  // Without a size in the graph, a saved picture has the loaded picture's size; a picture with
  // transparency lies on white.
  ASSERT_EQ(upload(sim.baseUrl(), "clear.png", encodePng(test::solidPicture(5, 3, {0, 0, 0, 0}, 4)), true).status, 200);
  queue(sim, "c1", {{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "clear.png"}}}}},
                    {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "same"}}}}}});
  outputs = executedOutputs(socket.untilFinished());
  const Picture same = viewPicture(sim, outputs["2"]["images"][0]);
  EXPECT_EQ(std::make_pair(same.width(), same.height()), std::make_pair(5, 3));
  // Fully transparent pixels come out white, and the result keeps the 5x3 size of the upload.
  EXPECT_EQ(rgbAt(same, 2, 1), (std::array<int, 3>{255, 255, 255}));
}

TEST(ComfyUiSim, DataThatIsNotAPictureFailsAtRunTime) {
  ComfyUiSim sim(quick());
  sim.start();
  // Accepted at upload, because the upload route does not inspect content.
  ASSERT_EQ(upload(sim.baseUrl(), "broken.png", "<html>not a picture</html>", true).status, 200);
  Socket socket(sim, "c1");
  // Wraps the given text as the Base64 loader's data, feeding a single save node.
  auto base64Graph = [](const std::string& data) {
    return json{{"1", {{"class_type", "easy loadImageBase64"},
                       {"inputs", {{"base64_data", data}, {"image_output", "Hide"}, {"save_prefix", "ComfyUI"}}}}},
                {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "x"}}}}}};
  };
  const struct {
    json graph;
    std::string cls;
    std::string exceptionType;
    std::string message;
  } cases[] = {
      {{{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "broken.png"}}}}},
        {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", {"1", 0}}, {"filename_prefix", "x"}}}}}},
       "LoadImage", "PIL.UnidentifiedImageError",
       "cannot identify image file '" + (sim.dataDir() / "input" / "broken.png").string() + "'"},
      {base64Graph("%%% not base64 %%%"), "easy loadImageBase64", "binascii.Error", "Incorrect padding"},
      {base64Graph(base64Encode("<html>not a picture</html>")), "easy loadImageBase64", "PIL.UnidentifiedImageError",
       "cannot identify image file <_io.BytesIO object at 0x7f3a2c1b2e30>"},
      {base64Graph(""), "easy loadImageBase64", "PIL.UnidentifiedImageError",
       "cannot identify image file <_io.BytesIO object at 0x7f3a2c1b2e30>"},
  };
  for (const auto& c : cases) {
    const std::string id = queue(sim, "c1", c.graph);  // accepted: the data is only read when the node runs
    const std::vector<json> messages = socket.untilFinished();
    const auto s = shape(messages);
    // The error follows node 1's executing message directly; node 2 never runs.
    EXPECT_THAT(s, ElementsAre("status", "status", "execution_start", "execution_cached", "executing:1", "execution_error",
                               "status", "executing:null"))
        << c.message;
    const json error = messages[5]["data"];
    EXPECT_EQ(error["node_id"], "1");
    EXPECT_EQ(error["node_type"], c.cls);
    EXPECT_EQ(error["exception_type"], c.exceptionType);
    // For the uploaded file, the message quotes its full path under dataDir()/input.
    EXPECT_EQ(error["exception_message"], c.message);
    // Nothing had finished before the loader failed.
    EXPECT_EQ(error["executed"], json::array());
    // current_outputs still names output 2, the one the run aimed at.
    EXPECT_THAT(error["current_outputs"].get<std::vector<std::string>>(), ::testing::Contains("2"));
    const json entry = json::parse(call("GET", sim.baseUrl() + "/history/" + id).body)[id];
    EXPECT_EQ(entry["status"]["status_str"], "error");
    // A failed run stores no outputs.
    EXPECT_EQ(entry["outputs"], json::object());
  }
}

TEST(ComfyUiSim, HistoryEntriesAreDeletedOrClearedAndFreeAnswersEmpty) {
  ComfyUiSim sim(quick());
  sim.start();
  Socket socket(sim, "c1");
  std::vector<std::string> ids;
  // The widths differ so no run is served from the cache; each adds its own history entry.
  for (int width : {64, 72, 80}) {
    ids.push_back(queue(sim, "c1", emptyImageSaveGraph(width)));
    socket.untilFinished();
  }
  auto keys = [&](const std::string& query) {
    std::vector<std::string> out;
    const json all = json::parse(call("GET", sim.baseUrl() + "/history" + query).body);
    for (const auto& [key, entry] : all.items()) out.push_back(key);
    return out;
  };
  // max_items=1 keeps only the newest entry.
  EXPECT_THAT(keys("?max_items=1"), ElementsAre(ids[2]));
  // Deleting an id that is not there does not fail the request.
  EXPECT_EQ(post(sim, "/history", {{"delete", {ids[1], "unknown"}}}), 200);
  EXPECT_THAT(keys(""), UnorderedElementsAre(ids[0], ids[2]));
  EXPECT_EQ(call("GET", sim.baseUrl() + "/history/" + ids[1]).body, "{}");
  EXPECT_EQ(post(sim, "/api/history", {{"clear", true}}), 200);
  EXPECT_EQ(call("GET", sim.baseUrl() + "/history").body, "{}");
  // /free accepts both flags and answers 200 with an empty body, which post() checks.
  EXPECT_EQ(post(sim, "/free", {{"unload_models", true}, {"free_memory", true}}), 200);
}

TEST(ComfyUiSim, ARestartForgetsQueueHistoryAndSockets) {
  ComfyUiSim sim(quick());
  sim.start();
  Socket before(sim, "c1");
  // A finished prompt gives the history an entry that the restart must remove.
  const std::string done = queue(sim, "c1", emptyImageSaveGraph(64));
  before.untilFinished();
  // From here runs never end, so one prompt runs and one waits when the restart comes.
  sim.setOptions({{"forever", true}});
  const std::string running = queue(sim, "c1", samplerGraph(64, 64, 3));
  queue(sim, "c1", samplerGraph(64, 64, 4));
  waitRunning(sim, running);

  // Through the control route, as browser tests use it.
  const HttpResponse r = call("POST", sim.baseUrl() + "/__sim/set", json({{"restart", true}, {"forever", false}}).dump());
  // The restart and the option change go in the same request and both take effect.
  ASSERT_EQ(r.status, 200) << r.body;
  // The restart closes existing sockets; next() throws once any buffered messages are read.
  EXPECT_THROW(
      {
        for (;;) before.next();
      },
      Error);
  // Waits up to about 5 s for the running list to empty.
  for (int i = 0; i < 500 && !queueNow(sim)["queue_running"].empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(queueNow(sim), json::parse(R"({"queue_running":[],"queue_pending":[]})"));
  EXPECT_EQ(call("GET", sim.baseUrl() + "/history").body, "{}");
  EXPECT_EQ(call("GET", sim.baseUrl() + "/history/" + done).body, "{}");

  // The server works on, numbering from 0 again, its cache empty.
  Socket after(sim, "c1");
  const HttpResponse again = call("POST", sim.baseUrl() + "/prompt", json({{"client_id", "c1"}, {"prompt", emptyImageSaveGraph(64)}}).dump());
  // Prompt numbers start again at 0.
  EXPECT_EQ(json::parse(again.body)["number"], 0);
  const auto messages = after.untilFinished();
  // The cache is empty, so execution_cached lists no nodes, although this graph ran before the
  // restart.
  EXPECT_EQ(messages[3]["data"]["nodes"], json::array());
  EXPECT_THAT(shape(messages), ::testing::Contains("execution_success"));
  // restart must be a boolean; text is refused.
  EXPECT_THROW(sim.setOptions({{"restart", "yes"}}), std::invalid_argument);
}

TEST(ComfyUiSim, SystemStatsReportsACpuServerBySwitch) {
  ComfyUiSim sim(quick());
  sim.start();
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/system_stats").body)["devices"][0]["type"], "cuda");
  // Switched while the server runs; the next stats answer reflects it.
  sim.setOptions({{"cpu", true}});
  const json stats = json::parse(call("GET", sim.baseUrl() + "/api/system_stats").body);
  const json recordedDevice = json::parse(R"({"name":"cpu","type":"cpu","index":null})");
  // Name, type and index must match the recorded device, whose index is null.
  for (const auto& [key, value] : recordedDevice.items()) EXPECT_EQ(stats["devices"][0][key], value) << key;
  // The memory fields stay numbers even without a card.
  for (const char* key : {"vram_total", "vram_free", "torch_vram_total", "torch_vram_free"})
    EXPECT_TRUE(stats["devices"][0][key].is_number()) << key;
  // argv lists --cpu, as for a server started that way.
  EXPECT_THAT(stats["system"]["argv"].get<std::vector<std::string>>(), ::testing::Contains("--cpu"));
}

TEST(ComfyUiSim, SaveImageWebsocketSendsThePicturesAsBinaryFrames) {
  ComfyUiSim sim(quick());
  sim.setOptions({{"previewBytes", 17 << 20}});  // past a socket library's default 16 MiB limit
  sim.start();
  Socket socket(sim, "c1");
  json graph = emptyImageSaveGraph(64);
  graph["1"]["inputs"]["height"] = 48;
  // A batch of 2 gives two pictures, hence two frames below.
  graph["1"]["inputs"]["batch_size"] = 2;
  graph["2"] = {{"class_type", "SaveImageWebsocket"}, {"inputs", {{"images", {"1", 0}}}}};
  const std::string id = queue(sim, "c1", graph);
  // One progress message per picture on node 2, and no executed message, since nothing is saved to
  // a file.
  const auto s = shape(socket.untilFinished());
  EXPECT_THAT(s, ElementsAre("status", "status", "execution_start", "execution_cached", "executing:1", "executing:2",
                             "progress:2", "progress:2", "execution_success", "status", "executing:null"));
  const auto frames = socket.binaryFrames();
  ASSERT_EQ(frames.size(), 2u);
  for (const auto& frame : frames) {
    // 17 << 20 is 17,825,792 bytes per frame.
    EXPECT_EQ(frame.size, size_t(17) << 20);
    EXPECT_EQ(frame.head.substr(0, 12), std::string("\0\0\0\1\0\0\0\2\x89PNG", 12));
  }
  // Nothing is written: the history has no outputs, as recorded.
  EXPECT_EQ(json::parse(call("GET", sim.baseUrl() + "/history/" + id).body)[id]["outputs"], json::object());
}

TEST(ComfyUiSim, EveryBuiltInGraphIsAcceptedAndRuns) {
  ComfyUiSim sim(quick());
  sim.start();
  // The built graphs name these input files, so they are uploaded before anything is queued.
  const std::string png = encodePng(test::solidPicture(16, 12, {90, 120, 30, 255}));
  for (const char* name : {"scene.png", "character.png", "reference.png"})
    ASSERT_EQ(upload(sim.baseUrl(), name, png, true).status, 200);
  // Reference audio for the speech graph, made by makeWav.
  ASSERT_EQ(upload(sim.baseUrl(), "voice.wav", sim::makeWav(0.5), true).status, 200);
  const std::string picture = base64Encode(png);
  // The text-to-image seed is larger than 2^32 = 4,294,967,296, and the graph must still pass
  // validation.
  const std::pair<std::string, json> graphs[] = {
      {"text to image", buildTextToImageGraph({.text = "a lighthouse", .seed = 99999999999999})},
      {"image to image", buildImageToImageGraph({.text = "at night", .referenceFilename = "reference.png"})},
      {"standard", buildStandardQwenGraph({.text = "together", .sceneFilename = "scene.png", .characterFilename = "character.png"})},
      {"angle", buildAngleGraph(AngleWorkflow::qwen, {.imageBase64 = picture, .prompt = "from the left", .steps = 2})},
      {"storyboard angle", buildAngleGraph(AngleWorkflow::storyboard, {.imageBase64 = picture, .prompt = "from above"})},
      {"first frame video", buildLtxFirstFrameGraph({.startFrameBase64 = picture, .prompt = "waves"})},
      {"first and last frame video",
       buildWanFirstLastFrameGraph({.startFrameBase64 = picture, .endFrameBase64 = picture, .prompt = "a turn"})},
      {"speech", buildSpeechGraph({.referenceAudioFilename = "voice.wav", .text = "hello", .emotionWeights = {{"happy", 0.5}}})},
      {"memory release", buildMemoryReleaseGraph()},
  };
  Socket socket(sim, "c1");
  for (const auto& [name, graph] : graphs) {
    // Each graph must be accepted with no node errors and run to execution_success on the same
    // socket, one after another.
    const HttpResponse r = call("POST", sim.baseUrl() + "/prompt", json({{"client_id", "c1"}, {"prompt", graph}}).dump());
    ASSERT_EQ(r.status, 200) << name << ": " << r.body;
    EXPECT_EQ(json::parse(r.body)["node_errors"], json::object()) << name;
    const auto s = shape(socket.untilFinished());
    EXPECT_THAT(s, ::testing::Contains("execution_success")) << name;
  }
  // The stored graphs name only models the simulator has: a server without them refuses.
  sim.setOptions({{"models", {{"diffusion_models", json::array()}}}});
  // With diffusion_models emptied, the text-to-image graph's model name on node 46 fails the list
  // check.
  const HttpResponse refused =
      call("POST", sim.baseUrl() + "/prompt", json({{"prompt", buildTextToImageGraph({.text = "x"})}}).dump());
  ASSERT_EQ(refused.status, 400);
  EXPECT_EQ(json::parse(refused.body)["node_errors"]["46"]["errors"][0]["type"], "value_not_in_list");
}

}  // namespace
}  // namespace tavrin

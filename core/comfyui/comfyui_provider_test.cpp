// The ComfyUI provider against the simulator over real sockets: whole runs, the socket-less
// history path, errors, interruption and cancellation, download fallbacks and the seed rule.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/net/http_client.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/comfyui/comfyui_mappings.h"
#include "core/comfyui/comfyui_provider.h"
#include "core/testsupport/comfy_history.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/sim_http_server.h"
#include "tools/sim/solid_png.h"

namespace tavrin {
namespace {

namespace net = boost::asio;
using sim::ComfyUiSim;
using sim::solidPng;
using ::testing::Contains;
using ::testing::HasSubstr;
using test::waitUntil;

// Fixture for whole runs against the simulator: the simulator starts first, then one thread runs
// the io_context whose executor the provider uses, and four pool threads take the blocking steps.
// Members are built in declaration order (io, work guard, thread, pool, sim), but sim is started
// in the body, so its server is up before any provider exists.
class ComfyProvider : public ::testing::Test {
 protected:
  ComfyProvider() : sim(fastOptions()) {
    sim.start();
    // The work guard keeps run() from returning while no handler is queued yet; without it the
    // thread would exit before the first run posts anything.
    thread = std::thread([this] { io.run(); });
  }
  ~ComfyProvider() override {
    // Teardown order matters: the guard is released and the loop stopped so run() returns even
    // with socket reads pending, then the thread is joined (destroying a joinable std::thread
    // terminates), then the pool drains. The simulator, declared last, is destroyed first, after
    // no job can reach it.
    work.reset();
    io.stop();
    thread.join();
    pool.join();
  }
  static sim::ComfyUiSimOptions fastOptions() {
    sim::ComfyUiSimOptions o;
    // Five milliseconds per node keeps a run of a dozen nodes well under a second.
    o.workPerNode = std::chrono::milliseconds(5);
    return o;
  }

  // Each call builds a fresh provider. Defaults: standard timing, no stored workflow, the
  // simulator's address, and a 20 s overall limit.
  ComfyUIProvider provider(ComfyTiming timing = {}, std::optional<MappedWorkflow> stored = {},
                           std::string baseUrl = "", int64_t timeoutMs = 20000) {
    ApiConfig config;
    config.provider = "comfyui";
    // A trailing slash is added on purpose, since requests must use the address without it.
    config.baseUrl = baseUrl.empty() ? sim.baseUrl() + "/" : baseUrl;
    config.timeout = timeoutMs;
    // findWorkflow answers only for the stored workflow's own id, so any other workflowId finds
    // nothing. A null scope puts no limit on where local pictures may lie.
    return ComfyUIProvider(config, {pool, io.get_executor(),
                                    [stored](const std::string& id) -> std::optional<MappedWorkflow> {
                                      if (stored && stored->id == id) return stored;
                                      return std::nullopt;
                                    },
                                    nullptr, timing});
  }

  // The callbacks run on the executor thread while the test reads from its own thread, so every
  // access to lines and percents goes through the mutex.
  struct Captured {
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<int> percents;
    // A substring match, so a test can check a log line's prefix without its variable tail.
    bool saw(const std::string& part) {
      std::lock_guard lock(mutex);
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }
  };
  // The returned callbacks hold a reference to c, which must outlive the run.
  ComfyRunCallbacks capture(Captured& c) {
    return {[&c](int p) { std::lock_guard lock(c.mutex); c.percents.push_back(p); },
            [&c](const std::string& l) { std::lock_guard lock(c.mutex); c.lines.push_back(l); }};
  }

  json lastHistoryEntry() { return test::lastComfyHistoryEntry(sim.baseUrl()); }
  // Element 2 of a history entry's "prompt" array holds the graph exactly as queued, which lets
  // the tests check what the provider actually sent.
  json lastPrompt() { return lastHistoryEntry()["prompt"][2]; }

  ComfyUiClient simClient() const { return ComfyUiClient(sim.baseUrl()); }
  // A quick graph without a sampler: one small picture saved.
  static json quickSave(const std::string& prefix = "quick") {
    // EmptyImage feeds SaveImage directly, with no sampler, so the result has no graph seed and
    // the run finishes in two nodes.
    return {{"1", {{"class_type", "EmptyImage"}, {"inputs", {{"width", 16}, {"height", 16}, {"batch_size", 1}, {"color", 0}}}}},
            {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", json::array({"1", 0})}, {"filename_prefix", prefix}}}}}};
  }
  // Another user's prompt whose sampler runs until interrupted (with the `forever` switch).
  std::string startEndlessPrompt(const std::string& clientId) {
    const ComfyUiClient client = simClient();
    // This prompt is submitted under its own client id, so the provider's runs never see it as
    // theirs.
    const std::string id = client.submitPrompt(clientId, buildTextToImageGraph({.text = "theirs", .seed = 1})).promptId;
    // It is an EXPECT, not an ASSERT, so a timeout is recorded but the id is still returned to the
    // caller.
    EXPECT_TRUE(waitUntil([&] { return client.queue().running == std::vector<std::string>{id}; }, std::chrono::seconds(10)));
    return id;
  }

  net::io_context io;
  net::executor_work_guard<net::io_context::executor_type> work{io.get_executor()};
  std::thread thread;
  JobPool pool{4};
  ComfyUiSim sim;
};

// The default text-to-image graph, from the request fields to the downloaded PNG.
TEST_F(ComfyProvider, TextToImageRunsEndToEnd) {
  Captured c;
  const auto result = provider().generateImage({{"text", "雨夜的街道"}, {"seed", 42}, {"width", 64}, {"height", 48}},
                                               capture(c));
  // The first four bytes of any PNG file are 0x89 'P' 'N' 'G'.
  EXPECT_EQ(result.blob.substr(0, 4), "\x89PNG");
  // With a seed in the request, that seed comes back in the result.
  EXPECT_EQ(result.seed, json(42));
  EXPECT_TRUE(c.saw("[任务开始] 工作流: default-text-to-image"));
  EXPECT_TRUE(c.saw("[参数] 提示词: 雨夜的街道"));
  EXPECT_TRUE(c.saw("[连接] WebSocket 已连接，准备监听进度..."));
  EXPECT_TRUE(c.saw("[执行] 节点 9:"));
  EXPECT_THAT(c.percents, Contains(1));
  // Node 9 of the default graph is its SaveImage output.
  EXPECT_EQ(lastPrompt()["9"]["class_type"], "SaveImage");
}

TEST_F(ComfyProvider, ImageToImageUploadsTheReferenceFirst) {
  Captured c;
  const std::string png = solidPng(8, 8, 200, 10, 10);
  // The reference arrives as a data URL; the provider has to upload it before queueing.
  const auto result = provider().generateImage(
      {{"text", "同一个角色"}, {"referenceImage", "data:image/png;base64," + base64Encode(png)}}, capture(c));
  EXPECT_EQ(result.blob.substr(0, 4), "\x89PNG");
  EXPECT_TRUE(c.saw("[上传] 参考图上传完成: ref_"));
  // The graph loads the picture under the name the server gave it.
  bool loadsUpload = false;
  const json prompt = lastPrompt();
  // The LoadImage node counts only if it names the server's upload name ("ref_..."), not the
  // original data.
  for (const auto& [id, node] : prompt.items())
    if (node["class_type"] == "LoadImage" && node["inputs"]["image"].get<std::string>().starts_with("ref_"))
      loadsUpload = true;
  EXPECT_TRUE(loadsUpload);
}

// A stored workflow whose mappings pin the sampler's seed, mark node 9 as the output, and point a
// prompt pin at node 404, which is absent from the graph.
TEST_F(ComfyProvider, StoredWorkflowGetsItsPinsAndLoaderNodes) {
  MappedWorkflow stored;
  stored.id = "custom_ab12cd34";
  stored.name = "我的流程";
  stored.workflow = buildTextToImageGraph({.text = "stored", .seed = 1});
  std::string samplerId;
  for (const auto& [id, node] : stored.workflow.items())
    if (node["class_type"] == "KSampler") samplerId = id;
  // The fields are node id, input key and pin name, in the order the later ComfyMappings cases
  // use.
  stored.mappings = std::vector<WorkflowMapping>{{samplerId, "seed", "seed"},
                                                 {"9", "images", "output"},
                                                 {"404", "text", "prompt"}};
  Captured c;
  const auto result = provider({}, stored).generateImage({{"workflowId", stored.id}, {"seed", 777}}, capture(c));
  EXPECT_EQ(result.seed, json(777));
  // The request's 777 replaces the seed 1 the stored graph was built with.
  EXPECT_EQ(lastPrompt()[samplerId]["inputs"]["seed"], 777);
  // A pin on a missing node is skipped; it does not create that node.
  EXPECT_FALSE(lastPrompt().contains("404"));
}

TEST_F(ComfyProvider, FindsTheResultThroughTheHistoryWithoutASocket) {
  // The simulator refuses the socket and each node takes 30 ms, so only history polling can find
  // the result.
  sim.setOptions({{"fail", "no_socket"}, {"workMs", 30}});
  Captured c;
  // A short pass and history interval let the poll find the finished prompt quickly.
  const auto result = provider({.pass = std::chrono::milliseconds(40), .historyEvery = std::chrono::milliseconds(150)})
                          .generateImage({{"text", "no socket"}}, capture(c));
  EXPECT_EQ(result.blob.substr(0, 4), "\x89PNG");
  // The socket's connected line never appears, which confirms the result came through history
  // alone.
  EXPECT_FALSE(c.saw("[连接] WebSocket 已连接"));
}

TEST_F(ComfyProvider, APromptThatEndsWithoutAPictureFailsAtOnce) {
  // A graph whose only output is a video: the prompt succeeds, but no picture ever comes. The
  // end of the prompt ends the wait, long before the time limit (a run still waiting for it
  // fails with the time-out text instead). The history, written a moment after the end, is
  // read to make sure.
  sim.setOptions({{"historyDelayMs", 300}});
  // Node 2 becomes a video combine, leaving the graph with no picture output.
  json videoOnly = quickSave();
  videoOnly["2"] = {{"class_type", "VHS_VideoCombine"},
                    {"inputs", {{"images", json::array({"1", 0})}, {"frame_rate", 8}, {"loop_count", 0},
                                {"filename_prefix", "clip"}, {"format", "video/h264-mp4"},
                                {"pingpong", false}, {"save_output", true}}}};
  // Passes and history polls every 30 s, with a 120 s overall limit: a run that missed the end of
  // the prompt would take minutes, so a quick failure shows the socket's end message ended the
  // wait.
  const ComfyTiming socketOnly{.pass = std::chrono::seconds(30), .historyEvery = std::chrono::seconds(30)};
  EXPECT_THAT([&] { provider(socketOnly, {}, "", 120000).generateImage({{"workflowOverride", videoOnly}}); },
              ::testing::ThrowsMessage<Error>(::testing::StrEq("工作流已执行完毕，但没有输出图片")));
}

TEST_F(ComfyProvider, TheSavedPictureIsTheResultNotAnEarlierPreview) {
  // A cheap preview branch finishes long before the saved picture. An earlier save under the
  // same name makes the saved picture differ from the preview.
  const ComfyUiClient client = simClient();
  // An earlier prompt saves under the same "final" prefix; waiting for its finished history puts
  // that save on disk before ours.
  const std::string earlier = client.submitPrompt("x", quickSave("final")).promptId;
  ASSERT_TRUE(client.finishedHistory(earlier).has_value());
  json graph = quickSave("final");
  // Node 2 now saves the inverted picture from node 3, while node 0 previews the raw one.
  graph["2"]["inputs"]["images"] = json::array({"3", 0});
  graph["3"] = {{"class_type", "ImageInvert"}, {"inputs", {{"image", json::array({"1", 0})}}}};
  graph["0"] = {{"class_type", "PreviewImage"}, {"inputs", {{"images", json::array({"1", 0})}}}};
  const auto result = provider().generateImage({{"workflowOverride", graph}});

  const json outputs = lastHistoryEntry()["outputs"];
  // Both outputs are fetched straight from /view to compare with what the run returned.
  const std::string preview = client.view(ComfyUiFile::from(outputs["0"]["images"][0])).bytes;
  const std::string saved = client.view(ComfyUiFile::from(outputs["2"]["images"][0])).bytes;
  ASSERT_NE(preview, saved);
  EXPECT_EQ(result.blob, saved);

  // With nothing saved, the preview is the picture.
  json previewOnly = graph;
  // Removing the save and its inverter leaves the preview as the only output.
  previewOnly.erase("2");
  previewOnly.erase("3");
  EXPECT_EQ(provider().generateImage({{"workflowOverride", previewOnly}}).blob.substr(0, 4), "\x89PNG");
}

TEST_F(ComfyProvider, AnotherPromptsInterruptionIsNotOurs) {
  // A prompt queued without a client id: the server tells every socket of its interruption.
  sim.setOptions({{"forever", true}});
  // A raw POST with no client_id, unlike ComfyUiClient::submitPrompt, so the interruption is
  // broadcast to every socket.
  HttpRequest submit;
  submit.method = "POST";
  submit.url = sim.baseUrl() + "/prompt";
  submit.body = json({{"prompt", buildTextToImageGraph({.text = "theirs", .seed = 2})}}).dump();
  const std::string theirs = json::parse(HttpClient::send(submit).body)["prompt_id"];
  const ComfyUiClient client = simClient();
  ASSERT_TRUE(waitUntil([&] { return client.queue().running == std::vector<std::string>{theirs}; }, std::chrono::seconds(10)));

  std::optional<ComfyImageResult> result;
  std::string failure;
  // generateImage blocks, so it runs on its own thread while this thread drives the server.
  std::thread run([&] {
    try {
      result = provider().generateImage({{"workflowOverride", quickSave()}});
    } catch (const std::exception& e) {
      failure = e.what();
    }
  });
  // Ours waits behind theirs; theirs is stopped the way older servers stop anything.
  EXPECT_TRUE(waitUntil([&] { return client.queue().pending.size() == 1; }, std::chrono::seconds(10)));
  HttpRequest interrupt;
  interrupt.method = "POST";
  interrupt.url = sim.baseUrl() + "/interrupt";
  HttpClient::send(interrupt);
  run.join();
  // An empty failure shows the run ignored an interruption that belonged to another prompt, then
  // waited for its own and finished.
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->blob.substr(0, 4), "\x89PNG");
  EXPECT_EQ(client.history(theirs)[theirs]["status"]["status_str"], "error");
}

// Cancellation while our prompt is still pending must remove it and leave the other client's
// running prompt alone.
TEST_F(ComfyProvider, CancellingAWaitingRunLeavesAnotherClientsPromptAlone) {
  sim.setOptions({{"forever", true}});
  const std::string theirs = startEndlessPrompt("someone-else");
  const ComfyUiClient client = simClient();
  CancelSource source;
  bool cancelled = false;
  std::thread run([&] {
    try {
      provider().generateImage({{"workflowOverride", quickSave()}}, {}, source.token());
    } catch (const CancelledError&) {
      cancelled = true;
    }
  });
  ASSERT_TRUE(waitUntil([&] { return client.queue().pending.size() == 1; }, std::chrono::seconds(10)));
  // Ours is the only pending entry, taken before cancelling so its history can be checked later.
  const std::string ours = client.queue().pending[0];
  source.cancel();
  run.join();
  EXPECT_TRUE(cancelled);
  // Ours leaves the queue; theirs runs on.
  EXPECT_TRUE(waitUntil([&] { return client.queue().pending.empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(client.queue().running, std::vector<std::string>{theirs});
  // Once theirs is over, ours does not run after all.
  client.cancelPrompt("someone-else", theirs);
  EXPECT_TRUE(waitUntil([&] { return client.queue().running.empty(); }, std::chrono::seconds(10)));
  // An empty history object shows ours never ran.
  EXPECT_EQ(client.history(ours), json::object());
  EXPECT_EQ(client.history(theirs)[theirs]["status"]["status_str"], "error");
}

TEST_F(ComfyProvider, ARefusedPromptSaysWhatTheServerLacks) {
  // The default graph with an unknown model in its UNET loader, which the server refuses at
  // submission.
  json graph = buildTextToImageGraph({.text = "x", .seed = 1});
  std::string loader;
  for (const auto& [id, node] : graph.items())
    if (node["class_type"] == "UNETLoader") loader = id;
  ASSERT_FALSE(loader.empty());
  graph[loader]["inputs"]["unet_name"] = "no_such_model.safetensors";
  // The failure text carries the server's reason, with the missing model's name.
  EXPECT_THAT([&] { provider().generateImage({{"workflowOverride", graph}}); },
              ::testing::ThrowsMessage<Error>(
                  ::testing::StrEq("Prompt submission failed: 服务器缺少模型: no_such_model.safetensors")));

  // A preview beside it validates, so the server takes the prompt and runs only the preview:
  // the run whose own output was refused fails all the same, instead of returning the preview.
  MappedWorkflow stored;
  stored.id = "custom_refused";
  stored.name = "缺模型";
  stored.workflow = graph;
  stored.workflow["70"] = {{"class_type", "EmptyImage"}, {"inputs", {{"width", 16}, {"height", 16}, {"batch_size", 1}, {"color", 0}}}};
  stored.workflow["71"] = {{"class_type", "PreviewImage"}, {"inputs", {{"images", json::array({"70", 0})}}}};
  // The output pin names node 9, the save that depends on the refused loader; nodes 70 and 71
  // validate alone.
  stored.mappings = std::vector<WorkflowMapping>{{"9", "images", "output"}};
  EXPECT_THAT([&] { provider({}, stored).generateImage({{"workflowId", stored.id}}); },
              ::testing::ThrowsMessage<Error>(
                  ::testing::StrEq("Prompt submission failed: 服务器缺少模型: no_such_model.safetensors")));
}

TEST_F(ComfyProvider, APictureSizedBinaryFrameKeepsTheSocket) {
  // A full picture sent as a binary frame is past Beast's default 16 MiB message limit. The
  // history is not asked within the run's time limit: the result comes through the socket,
  // after the frame, or not at all.
  sim.setOptions({{"previews", true}, {"previewBytes", 20 << 20}});
  const ComfyTiming socketOnly{.pass = std::chrono::seconds(30), .historyEvery = std::chrono::seconds(30)};
  Captured c;
  const auto result = provider(socketOnly, {}, "", 20000)
                          .generateImage({{"text", "big preview"}, {"seed", 8}, {"steps", 1}}, capture(c));
  EXPECT_EQ(result.blob.substr(0, 4), "\x89PNG");
  // Reaching 100 shows progress kept flowing after the large frames.
  EXPECT_THAT(c.percents, Contains(100));
}

TEST_F(ComfyProvider, ALostSocketAndALateHistoryStillFindTheResult) {
  // The socket drops once the prompt starts; the history says {} for a while after the end.
  sim.setOptions({{"fail", "drop_socket"}, {"historyDelayMs", 400}});
  // Short intervals let history polling take over once the socket drops, and keep asking past the
  // 400 ms of empty answers.
  const auto result = provider({.pass = std::chrono::milliseconds(40), .historyEvery = std::chrono::milliseconds(100)})
                          .generateImage({{"text", "lost socket"}});
  EXPECT_EQ(result.blob.substr(0, 4), "\x89PNG");
}

TEST_F(ComfyProvider, ExecutionErrorsAndInterruptionsEndTheRun) {
  // The simulator fails a node with the out-of-memory message, which the run reports after the
  // "ComfyUI Execution Error: " prefix.
  sim.setOptions({{"fail", "node_error"}, {"errorMessage", "CUDA out of memory"}});
  EXPECT_THAT([&] { provider().generateImage({{"text", "boom"}, {"seed", 3}}); },
              ::testing::ThrowsMessage<Error>(HasSubstr("ComfyUI Execution Error: CUDA out of memory")));

  // A picture saved before the failing node is not the result: the error wins.
  sim.setOptions({{"reset", true}, {"fail", "node_error"}, {"failNode", "5"}, {"workMs", 5}});
  json saveThenFail = quickSave("t");
  saveThenFail["3"] = {{"class_type", "ImageInvert"}, {"inputs", {{"image", json::array({"1", 0})}}}};
  saveThenFail["4"] = {{"class_type", "ImageInvert"}, {"inputs", {{"image", json::array({"3", 0})}}}};
  saveThenFail["5"] = {{"class_type", "PreviewImage"}, {"inputs", {{"images", json::array({"4", 0})}}}};
  Captured c;
  EXPECT_THAT([&] { provider().generateImage({{"workflowOverride", saveThenFail}}, capture(c)); },
              ::testing::ThrowsMessage<Error>(HasSubstr("ComfyUI Execution Error")));
  // The log shows the save executed, yet the run still failed.
  EXPECT_TRUE(c.saw("[执行] 节点 2: SaveImage"));

  sim.setOptions({{"reset", true}, {"forever", true}, {"workMs", 5}});
  // After 400 ms, long enough for the endless sampler to start, an outside /interrupt stops the
  // server's current prompt, which is ours.
  std::thread interrupter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    HttpRequest r;
    r.method = "POST";
    r.url = sim.baseUrl() + "/interrupt";
    r.body = "{}";
    HttpClient::send(r);
  });
  EXPECT_THAT([&] { provider().generateImage({{"text", "forever"}, {"seed", 4}}); },
              ::testing::ThrowsMessage<Error>(HasSubstr("Execution Interrupted")));
  interrupter.join();
}

TEST_F(ComfyProvider, CancelMidWaitInterruptsTheServer) {
  sim.setOptions({{"forever", true}});
  CancelSource source;
  Captured c;
  std::thread canceller([&] {
    // Up to 200 looks of 20 ms each (4 s) wait for the first execution line, then cancel in any
    // case so the run cannot hang.
    for (int i = 0; i < 200 && !c.saw("[执行]"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.cancel();
  });
  // A cancel raises CancelledError, not the execution-interrupted error a server-side stop gives.
  EXPECT_THROW(provider().generateImage({{"text", "cancel me"}, {"seed", 5}}, capture(c), source.token()),
               CancelledError);
  canceller.join();
  // The server's job ends: its queue drains.
  json queue;
  // Up to 100 looks of 20 ms (2 s) for the server's running list to empty, which shows the cancel
  // reached the server.
  for (int i = 0; i < 100; ++i) {
    HttpRequest r;
    r.url = sim.baseUrl() + "/queue";
    queue = json::parse(HttpClient::send(r).body);
    if (queue["queue_running"].empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(queue["queue_running"].empty());
}

// A bare server for the download paths: no socket, history at once, /view failing on demand.
TEST_F(ComfyProvider, DownloadFallsBackAndReportsTheLastFailure) {
  // This server has no socket route, so the run finds its result only through history.
  sim::SimHttpServer server;
  std::atomic<int> views{0};
  // The first failFirst /view calls answer 500; failFirst is atomic because the route runs on the
  // server's thread.
  std::atomic<int> failFirst{2};
  server.route("POST", "/prompt", [](const sim::SimRequest&) { return sim::SimResponse::json({{"prompt_id", "p1"}}); });
  server.route("GET", "/history/p1", [](const sim::SimRequest&) {
    // The output file name holds a space, which must be percent-encoded in the download query.
    return sim::SimResponse::json({{"p1", {{"outputs", {{"9", {{"images", json::array({{{"filename", "a b.png"}, {"subfolder", ""}, {"type", "output"}}})}}}}}}}});
  });
  server.route("GET", "/view", [&](const sim::SimRequest& r) {
    const int n = views++;
    if (n < failFirst) return sim::SimResponse::text("busy", 500);
    // The space becomes %20, and the empty subfolder is still sent as a key.
    EXPECT_THAT(r.target, HasSubstr("filename=a%20b.png&subfolder=&type=output"));
    return sim::SimResponse::text(solidPng(2, 2, 1, 2, 3), 200, "image/png");
  });
  server.start();
  const ComfyTiming quick{.pass = std::chrono::milliseconds(20), .historyEvery = std::chrono::milliseconds(20)};
  const auto result = provider(quick, {}, server.baseUrl()).generateImage({{"text", "x"}});
  // Calls 0 and 1 fail and call 2 succeeds, so three /view requests yield the picture.
  EXPECT_EQ(views, 3);
  EXPECT_EQ(result.mimeType, "image/png");
  EXPECT_FALSE(result.seed.has_value());  // no seed asked for, none in a sampler we know

  views = 0;
  // With every call failing, the run stops after the same three tries and reports the last status,
  // 500.
  failFirst = 99;
  EXPECT_THAT([&] { provider(quick, {}, server.baseUrl()).generateImage({{"text", "x"}}); },
              ::testing::ThrowsMessage<Error>(HasSubstr("原生下载失败: 500")));
  EXPECT_EQ(views, 3);
}

TEST_F(ComfyProvider, PreviewsAndUnknownMessageTypesDoNotDisturbTheRun) {
  // Previews of several MB each, as full-size previews are, and the types newer servers add.
  // The history is asked only after the socket said the run ended, so everything the run
  // learns comes through the socket, past the previews.
  sim.setOptions({{"previews", true}, {"previewBytes", 4 << 20}, {"newMessages", true}});
  const ComfyTiming socketOnly{.pass = std::chrono::seconds(30), .historyEvery = std::chrono::seconds(30)};
  Captured c;
  // Three sampler steps, so the percentages form a short known sequence.
  const auto result = provider(socketOnly).generateImage({{"text", "previews"}, {"seed", 8}, {"steps", 3}}, capture(c));
  EXPECT_EQ(result.blob.substr(0, 4), "\x89PNG");
  // The first value is 1, then one per step of three: 33, 67 and 100.
  EXPECT_THAT(c.percents, ::testing::ElementsAre(1, 33, 67, 100));
  EXPECT_TRUE(c.saw("[执行] 节点 9:"));
}

TEST_F(ComfyProvider, ALateHistoryIsAskedAgain) {
  // No socket, and the history says {} for a while after the run succeeded.
  sim.setOptions({{"fail", "no_socket"}, {"historyDelayMs", 500}});
  const auto result = provider({.pass = std::chrono::milliseconds(40), .historyEvery = std::chrono::milliseconds(100)})
                          .generateImage({{"text", "late"}});
  EXPECT_EQ(result.blob.substr(0, 4), "\x89PNG");
}

TEST_F(ComfyProvider, FailingOrStalledRoutesEndTheRunWithTheirTexts) {
  // A 300 ms stall limit makes a stalled route fail fast; the expected text shows it as "0.3"
  // seconds with the method and path.
  const ComfyTiming stallQuickly{.stall = std::chrono::milliseconds(300)};
  const json withReference = {{"text", "x"}, {"referenceImage", "data:image/png;base64," + base64Encode(solidPng(2, 2, 1, 2, 3))}};
  const struct {
    json options;
    json request;
    std::string expected;
  } cases[] = {
      {{{"failUpload", "error"}}, withReference, "Upload failed with status: 500 Internal Server Error"},
      {{{"failUpload", "stall"}}, withReference, "ComfyUI 服务器 0.3 秒没有回应 (POST /upload/image)"},
      {{{"failView", "error"}}, {{"text", "x"}}, "原生下载失败: 500"},
      {{{"failView", "stall"}}, {{"text", "x"}}, "原生下载超时 (Native Image Download Timeout)"},
  };
  for (const auto& c : cases) {
    // Reset first so the previous case's failure does not carry into this one, then apply the
    // case's own options.
    sim.setOptions({{"reset", true}, {"workMs", 5}});
    sim.setOptions(c.options);
    EXPECT_THAT([&] { provider(stallQuickly).generateImage(c.request); },
                ::testing::ThrowsMessage<Error>(HasSubstr(c.expected)))
        << c.options;
  }
  // A failing history does not matter while the socket tells the run everything.
  sim.setOptions({{"reset", true}, {"workMs", 5}, {"failHistory", "error"}});
  EXPECT_EQ(provider(stallQuickly).generateImage({{"text", "x"}}).blob.substr(0, 4), "\x89PNG");
}

TEST(ComfyMappings, AddedLoaderNodesTakeIdsAboveTheLargestNumericId) {
  // Ids 9 and 60 are whole numbers and "433:3" is not, so 60 is the largest numeric id.
  const json graph = {{"9", {{"class_type", "SaveImage"}, {"inputs", json::object()}}},
                      {"60", {{"class_type", "KSampler"}, {"inputs", {{"seed", 1}}}}},
                      {"433:3", {{"class_type", "KSampler"}, {"inputs", {{"seed", 2}}}}}};
  // Two image pins, a seed pin, an output pin on node 9, and a second output pin on the missing
  // node 77.
  const std::vector<WorkflowMapping> mappings = {{"60", "image", "image"},
                                                 {"433:3", "image", "scene_image"},
                                                 {"433:3", "seed", "seed"},
                                                 {"9", "images", "output_result"},
                                                 {"77", "images", "output"}};
  const json values = {{"characterFilename", "char.png"}, {"sceneFilename", "scene.png"},
                       {"layoutFilename", "layout.png"}, {"seed", 5}};
  // The loaders get ids 160 and 161, in the order of the pins they feed.
  const MappedGraph out = applyWorkflowMappings(graph, mappings, values);
  // Dual mode (a scene pin): "image" takes the character, not the layout.
  EXPECT_EQ(out.workflow["160"], json({{"class_type", "LoadImage"}, {"inputs", {{"image", "char.png"}}},
                                       {"_meta", {{"title", "Auto-Loader (image)"}}}}));
  // The mapped input is rewired to output 0 of the new loader node.
  EXPECT_EQ(out.workflow["60"]["inputs"]["image"], json::array({"160", 0}));
  EXPECT_EQ(out.workflow["161"]["inputs"]["image"], "scene.png");
  EXPECT_EQ(out.workflow["433:3"]["inputs"]["image"], json::array({"161", 0}));
  EXPECT_EQ(out.workflow["433:3"]["inputs"]["seed"], 5);
  EXPECT_EQ(out.outputNodeId, "9");  // the mapping to a missing node changes nothing
  EXPECT_FALSE(out.workflow.contains("77"));
  EXPECT_EQ(graph["60"]["inputs"].size(), 1u);  // the graph handed in is untouched
}

TEST(ComfyMappings, PinValueTable) {
  const json loaderGraph = {{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "stored.png"}}}}},
                            {"2", {{"class_type", "easy loadImageBase64"}, {"inputs", json::object()}}},
                            {"3", {{"class_type", "KSampler"}}}};
  // Each case maps a single pin on a fresh copy of loaderGraph, so no case sees another's writes.
  struct Case {
    const char* name;
    WorkflowMapping mapping;
    json values;
    json expected;  // the input written on the mapped node; null: left as stored
  } cases[] = {
      {"single mode prefers the layout", {"1", "image", "image"}, {{"layoutFilename", "l.png"}, {"characterFilename", "c.png"}}, "l.png"},
      {"falls back to the character", {"1", "image", "image"}, {{"layoutFilename", ""}, {"characterFilename", "c.png"}}, "c.png"},
      {"no value leaves the input", {"1", "image", "image"}, json::object(), "stored.png"},
      {"prompt is the text", {"3", "text", "prompt"}, {{"text", "你好"}}, "你好"},
      {"base64 into a base64 loader", {"2", "base64_data", "character_image_base64"}, {{"characterBase64", "QUJD"}}, "QUJD"},
      {"second character", {"1", "image", "character_image_2"}, {{"characterFilenames", {"a.png", "b.png"}}}, "b.png"},
      {"a node without inputs gets them", {"3", "cfg", "cfg"}, {{"cfg", 7.5}}, 7.5},
  };
  for (const auto& c : cases) {
    const MappedGraph out = applyWorkflowMappings(loaderGraph, {c.mapping}, c.values);
    // value(key, json()) gives null when the input is absent, matching a null expectation.
    EXPECT_EQ(out.workflow[c.mapping.nodeId]["inputs"].value(c.mapping.inputKey, json()), c.expected) << c.name;
  }
  // A missing value is described as not set, not as an empty string.
  EXPECT_EQ(describeWrittenValue(nullptr), "undefined (Not Set)");
  const json longText = std::string(60, 'a') + std::string(60, 'z');
  // The 120-character string keeps its first 50 and last 20 characters, with the total length in
  // between.
  EXPECT_EQ(describeWrittenValue(&longText), std::string(50, 'a') + "...[Length: 120]..." + std::string(20, 'z'));
}

TEST(ComfyMappings, StandardQwenPlacesSceneCharacterAndPrompt) {
  const MappedGraph out = loadStandardQwenWorkflow(
      {{"sceneFilename", "s.png"}, {"characterFilename", "c.png"}, {"text", "站在门口"}, {"seed", 9}, {"steps", 0}});
  // The standard graph's output is node 60, and its scene, character and prompt go to nodes 78,
  // 436 and 435.
  EXPECT_EQ(out.outputNodeId, "60");
  EXPECT_EQ(out.workflow["78"]["inputs"]["image"], "s.png");
  EXPECT_EQ(out.workflow["436"]["inputs"]["image"], "c.png");
  EXPECT_EQ(out.workflow["435"]["inputs"]["value"], "站在门口");
  EXPECT_EQ(out.workflow["433:3"]["inputs"]["seed"], 9);
  EXPECT_EQ(out.workflow["433:3"]["inputs"]["steps"], 4);  // 0 steps means the graph's own
}

}  // namespace
}  // namespace tavrin

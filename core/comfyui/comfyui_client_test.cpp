// The ComfyUI client against a stand-in server on a real socket, answering as a ComfyUI server
// does (under a path prefix, like servers behind a proxy).
#include "core/comfyui/comfyui_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "core/base/error.h"
#include "core/comfyui/builtin_workflows.h"
#include "core/net/http_client.h"
#include "core/testsupport/error_text.h"
#include "tools/sim/comfyui_service.h"
#include "tools/sim/sim_http_server.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::SimHttpServer;
using sim::SimRequest;
using sim::SimResponse;
using ::testing::HasSubstr;

using test::errorOf;

TEST(ComfyUiClientUrl, JoinsWithExactlyOneSlash) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://127.0.0.1:8188", "/prompt", "http://127.0.0.1:8188/prompt"},
      {"http://127.0.0.1:8188/", "/prompt", "http://127.0.0.1:8188/prompt"},
      {"https://gpu.example/comfy//", "prompt", "https://gpu.example/comfy/prompt"},
      {"https://gpu.example/comfy", "//history/x", "https://gpu.example/comfy/history/x"},
  };
  for (const auto& [base, path, expected] : cases)
    EXPECT_EQ(ComfyUiClient(base).url(path), expected) << base << " + " << path;
}

TEST(ComfyUiClientUrl, ProgressSocketFollowsTheServersScheme) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"http://127.0.0.1:8188/", "c-1", "ws://127.0.0.1:8188/ws?clientId=c-1"},
      {"https://gpu.example/comfy", "c-1", "wss://gpu.example/comfy/ws?clientId=c-1"},
      {"http://h:1", "a b&c", "ws://h:1/ws?clientId=a%20b%26c"},
  };
  for (const auto& [base, id, expected] : cases)
    EXPECT_EQ(ComfyUiClient(base).progressSocketUrl(id), expected) << base;
}

class ComfyUiClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "*" takes every method, and the prefix takes every path below "/api/".
    server.route("*", "/api/", [this](const SimRequest& r) {
      // The handler runs on the server's thread while the test reads `seen` through last() and
      // sentSince, so both sides take `mutex`.
      std::lock_guard lock(mutex);
      seen.push_back(r);
      return answer(r);
    });
    server.start();
  }

  SimResponse answer(const SimRequest& r) {
    // Drops the four characters of "/api", so the branches below match the route as the client
    // names it, e.g. "/upload/image".
    const std::string path = r.path.substr(4);
    if (path == "/upload/image")
      return SimResponse::json({{"name", "probe_in.png"}, {"subfolder", ""}, {"type", "input"}});
    if (path == "/prompt")
      return SimResponse::json({{"prompt_id", "p-1"}, {"number", 0}, {"node_errors", {}}});
    // The id holds a space, so this branch is only reached when the id in "/history/<id>" arrives
    // as "p 1".
    if (path == "/history/p 1") return SimResponse::json({{"p 1", {{"outputs", json::object()}}}});
    if (path == "/view") return SimResponse::text("PNGBYTES", 200, "image/png");
    if (path == "/interrupt") return SimResponse::text("", 200);
    // Queue entries are arrays of the form [number, id, prompt, extra, outputs]. The last pending
    // entry {9, 42} has a number where the id should be, and queue() must skip it, so pending
    // reads only "wait-1".
    if (path == "/queue" && r.method == "GET")
      return SimResponse::json({{"queue_running", {{7, "run-1", json::object(), {{"client_id", "a"}}, {"2"}}}},
                                {"queue_pending", {{8, "wait-1", json::object(), {{"client_id", "b"}}, {"2"}}, {9, 42}}}});
    // The removal request (POST /queue) needs only a 200 answer.
    if (path == "/queue") return SimResponse::text("", 200);
    if (path == "/object_info/LoadImage")
      return SimResponse::json(
          {{"LoadImage", {{"input", {{"required", {{"image", {{"a.png"}}}}}}}}}});
    // An empty object and a 500 answer are the two other shapes objectInfo must handle: the first
    // gives nullopt, the second throws.
    if (path == "/object_info/Blank") return SimResponse::json(json::object());
    if (path == "/object_info/Broken") return SimResponse::text("oops", 500);
    // Any route not listed, e.g. /object_info/NoSuchNode, answers 404.
    return SimResponse::text("", 404);
  }

  // Copies the request under the lock, so the caller holds no lock while it inspects it.
  SimRequest last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }

  SimHttpServer server;
  std::mutex mutex;
  // Every request the server got, in order of arrival; tests index into it to see what one call
  // sent.
  std::vector<SimRequest> seen;
};

TEST_F(ComfyUiClientTest, JobCallsReachTheirRoutes) {
  // The trailing "/" on the base checks that url() still gives "/api/upload/image" with a single
  // slash.
  const ComfyUiClient client(server.baseUrl() + "/api/");

  EXPECT_EQ(client.uploadImage("bytes", "in.png"), "probe_in.png");
  EXPECT_EQ(last().path, "/api/upload/image");

  const json graph = {{"1", {{"class_type", "EmptyImage"}, {"inputs", json::object()}}}};
  EXPECT_EQ(client.submitPrompt("client-1", graph).promptId, "p-1");
  // Without a promptId argument the body has only client_id and prompt, with no prompt_id member.
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "client-1"}, {"prompt", graph}}));
  // The fourth argument asks the server to use the caller's id, and it goes into the body as
  // prompt_id.
  client.submitPrompt("client-1", graph, {}, "0b7d-our-own");
  EXPECT_EQ(json::parse(last().body),
            json({{"client_id", "client-1"}, {"prompt", graph}, {"prompt_id", "0b7d-our-own"}}));

  // history() passes the server's object through unchanged, keyed by prompt id.
  EXPECT_EQ(client.history("p 1"), json({{"p 1", {{"outputs", json::object()}}}}));

  // The name holds a space and "&", and the subfolder holds "/". The decoded query below must give
  // them back whole, which only works if viewUrl percent-encoded them.
  const ComfyUiFile file = ComfyUiFile::from({{"filename", "out 1&2.png"}, {"subfolder", "sub/dir"}, {"type", "output"}});
  const ComfyUiDownload got = client.view(file);
  EXPECT_EQ(got.bytes, "PNGBYTES");
  EXPECT_EQ(got.mimeType, "image/png");
  const SimRequest view = last();
  EXPECT_EQ(view.query.at("filename"), "out 1&2.png");
  EXPECT_EQ(view.query.at("subfolder"), "sub/dir");
  EXPECT_EQ(view.query.at("type"), "output");
  // A plain view sends no cache-control header at all.
  EXPECT_EQ(view.headers.count("cache-control"), 0u);
  // fresh = true is the only thing that adds "Cache-Control: no-cache".
  client.view(file, {.fresh = true});
  EXPECT_EQ(last().header("cache-control"), "no-cache");

  // With no prompt id, the interrupt body holds only client_id.
  client.interrupt("client-1");
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "client-1"}}));
  client.interrupt("client-1", "p-1");
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "client-1"}, {"prompt_id", "p-1"}}));

  // Entries that are not [number, id, ...] are passed over.
  const ComfyUiQueue queue = client.queue();
  // Only entries whose second item is a string id count, so the malformed {9, 42} is dropped from
  // pending.
  EXPECT_EQ(queue.running, std::vector<std::string>{"run-1"});
  EXPECT_EQ(queue.pending, std::vector<std::string>{"wait-1"});
  client.removeFromQueue({"wait-1"});
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(last().path, "/api/queue");
  EXPECT_EQ(json::parse(last().body), json({{"delete", {"wait-1"}}}));
}

// Cancelling reads the queue first and sends only what stops that one prompt.
TEST_F(ComfyUiClientTest, CancelPromptActsOnlyOnItsOwnPrompt) {
  const ComfyUiClient client(server.baseUrl() + "/api");
  // Lists "METHOD /route" for each request from index `from` onward, with "/api" cut off, so a
  // test sees exactly what one cancelPrompt sent.
  auto sentSince = [&](size_t from) {
    std::lock_guard lock(mutex);
    std::vector<std::string> sent;
    for (size_t i = from; i < seen.size(); ++i) sent.push_back(seen[i].method + " " + seen[i].path.substr(4));
    return sent;
  };
  using Sent = std::vector<std::string>;
  // Notes where the log stands before the call, so earlier requests are left out.
  size_t from = seen.size();
  // "run-1" is in queue_running, so cancelling it reads the queue and then interrupts, naming the
  // prompt so only that one stops.
  EXPECT_EQ(client.cancelPrompt("a", "run-1"), ComfyUiStop::interrupted);
  EXPECT_EQ(sentSince(from), (Sent{"GET /queue", "POST /interrupt"}));
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "a"}, {"prompt_id", "run-1"}}));

  // A waiting prompt leaves the queue; the queue is read again in case it started meanwhile
  // (this stand-in still lists it as waiting).
  from = seen.size();
  // "wait-1" is in queue_pending, so it is deleted from the queue rather than interrupted.
  EXPECT_EQ(client.cancelPrompt("b", "wait-1"), ComfyUiStop::removed);
  EXPECT_EQ(sentSince(from), (Sent{"GET /queue", "POST /queue", "GET /queue"}));

  from = seen.size();
  // An id in neither list gets one read of the queue and nothing else.
  EXPECT_EQ(client.cancelPrompt("b", "ended-long-ago"), ComfyUiStop::none);
  EXPECT_EQ(sentSince(from), (Sent{"GET /queue"}));
}

// A prompt's history entry is written a moment after it ended: an empty answer is asked again.
TEST_F(ComfyUiClientTest, FinishedHistoryAsksAgainWhileTheAnswerIsEmpty) {
  // Atomic because the route handlers bump it on the server's thread while the test reads it.
  std::atomic<int> asked{0};
  server.route("GET", "/late/history/", [&](const SimRequest&) {
    // The first two asks get {} and the third gets the entry, so a retry loop that keeps asking
    // while the answer is empty succeeds on ask 3.
    return ++asked < 3 ? SimResponse::json(json::object())
                       : SimResponse::json({{"p-1", {{"outputs", {{"9", {{"images", json::array()}}}}}}}});
  });
  // This route never gives an entry, so finishedHistory must give up once its tries are spent.
  server.route("GET", "/never/history/", [&](const SimRequest&) {
    ++asked;
    return SimResponse::json(json::object());
  });
  // Four tries 10 ms apart keep the test short while still counting each ask.
  const ComfyUiHistoryRetry quick{.tries = 4, .every = std::chrono::milliseconds(10)};

  // The "/late" base sends the request to "/late/history/p-1", which the first route above serves.
  const std::optional<json> entry = ComfyUiClient(server.baseUrl() + "/late").finishedHistory("p-1", {}, quick);
  ASSERT_TRUE(entry.has_value());
  EXPECT_TRUE(entry->contains("outputs"));
  // Two empty answers, then the entry: three asks in all, and no ask after success.
  EXPECT_EQ(asked, 3);

  asked = 0;
  EXPECT_EQ(ComfyUiClient(server.baseUrl() + "/never").finishedHistory("p-1", {}, quick), std::nullopt);
  // Exactly `tries` asks (4) before it gives nullopt.
  EXPECT_EQ(asked, 4);

  CancelSource source;
  // The token is cancelled before the call, so the call must throw CancelledError and not return
  // nullopt.
  source.cancel();
  EXPECT_THROW(ComfyUiClient(server.baseUrl() + "/never").finishedHistory("p-1", source.token(), quick),
               CancelledError);
}

TEST_F(ComfyUiClientTest, ObjectInfoIsEmptyForClassesTheServerLacks) {
  const ComfyUiClient client(server.baseUrl() + "/api");
  // objectInfo returns the value of the member named after the class, not the whole answer; hence
  // the path below starts at "input".
  const std::optional<json> loadImage = client.objectInfo("LoadImage");
  ASSERT_TRUE(loadImage.has_value());
  EXPECT_EQ((*loadImage)["input"]["required"]["image"][0], json({"a.png"}));
  // The route falls through to the fixture's 404, which means the server has no such class.
  EXPECT_EQ(client.objectInfo("NoSuchNode"), std::nullopt);  // 404
  // The answer is {} with no "LoadImage"-style member for "Blank", so the class is absent as well.
  EXPECT_EQ(client.objectInfo("Blank"), std::nullopt);       // {}
  // A 500 is not read as an absent class; it throws.
  EXPECT_THROW(client.objectInfo("Broken"), Error);
}

TEST_F(ComfyUiClientTest, HistoryAnswered404Fails) {
  // "/elsewhere" lies outside the "/api/" route, so the server answers 404, and history() turns
  // that into its own route's text.
  const ComfyUiClient client(server.baseUrl() + "/elsewhere");
  try {
    client.history("p-1");
    ADD_FAILURE() << "a 404 must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Fetch history failed: 404 Not Found");
  }
}

// Refusals of /prompt as a real server words them, and what the user reads.
TEST(ComfyUiPromptRefusal, NamesWhatIsMissingAndWhatIsWrong) {
  // Builds one node_errors member shaped like a real server's: the errors list, the outputs that
  // depend on the node, and its class.
  auto nodeError = [](const char* id, const char* cls, json error) {
    json errors = json::object();
    errors[id] = {{"errors", json::array({std::move(error)})}, {"dependent_outputs", {"9"}}, {"class_type", cls}};
    return errors;
  };
  // The top-level error the server sends alongside node_errors when inputs fail validation; its
  // own text never shows in the expected results.
  const json validation = {{"type", "prompt_outputs_failed_validation"}, {"message", "Prompt outputs failed validation"},
                           {"details", ""}, {"extra_info", json::object()}};
  // A loader whose file is not in the server's list. It is reported as a missing model, while
  // badSampler below, of the same error type, is reported as a bad value.
  const json missingModel = {{"type", "value_not_in_list"}, {"message", "Value not in list"},
                             {"details", "ckpt_name: 'flux1-dev.safetensors' not in ['sd_xl_base_1.0.safetensors']"},
                             {"extra_info", {{"input_name", "ckpt_name"},
                                             {"input_config", {{"sd_xl_base_1.0.safetensors"}}},
                                             {"received_value", "flux1-dev.safetensors"}}}};
  const json badSampler = {{"type", "value_not_in_list"}, {"message", "Value not in list"},
                           {"details", "sampler_name: 'euler_x' not in ['euler', 'ddim']"},
                           {"extra_info", {{"input_name", "sampler_name"}, {"received_value", "euler_x"}}}};
  // The keys are "4", "12" and "3". The object sorts them as text ("12" < "3" < "4"), yet the
  // expected line names flux1-dev (node 4) before qwen.gguf (node 12) and puts node 3's value
  // last, so models come first and each group follows numeric node order. qwen.gguf comes from the
  // details, since that error has no received_value.
  json twoNodes = nodeError("4", "CheckpointLoaderSimple", missingModel);
  twoNodes.update(nodeError("12", "UNETLoader",
                            {{"type", "value_not_in_list"}, {"message", "Value not in list"},
                             {"details", "unet_name: 'qwen.gguf' not in []"},
                             {"extra_info", {{"input_name", "unet_name"}}}}));
  twoNodes.update(nodeError("3", "KSampler", badSampler));
  // Each case pairs a parsed answer with the one line the user reads.
  const struct {
    const char* name;
    json answer;
    std::string expected;
  } cases[] = {
      {"model not on the server", {{"error", validation}, {"node_errors", nodeError("4", "CheckpointLoaderSimple", missingModel)}},
       "服务器缺少模型: flux1-dev.safetensors"},
      {"models first, then the other values in node order (the value read from the details when not given)",
       {{"error", validation}, {"node_errors", twoNodes}},
       "服务器缺少模型: flux1-dev.safetensors, qwen.gguf；节点 3 (KSampler) 的参数 sampler_name: 取值 euler_x 不在可选列表中"},
      {"number below its minimum",
       {{"error", validation},
        {"node_errors", nodeError("1", "EmptyImage",
                                  {{"type", "value_smaller_than_min"}, {"message", "Value -5 smaller than min of 1"},
                                   {"details", "width"},
                                   {"extra_info", {{"input_name", "width"},
                                                   {"input_config", {"INT", {{"default", 512}, {"min", 1}, {"max", 16384}}}},
                                                   {"received_value", -5}}}})}},
       "节点 1 (EmptyImage) 的参数 width: 取值 -5 小于最小值 1"},
      {"number above its maximum, limit unknown",
       {{"node_errors", nodeError("3", "KSampler",
                                  {{"type", "value_bigger_than_max"}, {"message", "Value 2 bigger than max of 1"},
                                   {"extra_info", {{"input_name", "denoise"}, {"received_value", 2}}}})}},
       "节点 3 (KSampler) 的参数 denoise: Value 2 bigger than max of 1"},
      {"required input missing",
       {{"error", validation},
        {"node_errors", nodeError("2", "SaveImage",
                                  {{"type", "required_input_missing"}, {"message", "Required input is missing"},
                                   {"details", "images"}, {"extra_info", {{"input_name", "images"}}}})}},
       "节点 2 (SaveImage) 缺少必需的输入 images"},
      {"input picture not on the server",
       {{"error", validation},
        {"node_errors", nodeError("1", "LoadImage",
                                  {{"type", "custom_validation_failed"}, {"message", "Custom validation failed for node"},
                                   {"details", "image - Invalid image file: does_not_exist.png"},
                                   {"extra_info", {{"input_name", "image"}}}})}},
       "服务器缺少输入文件: does_not_exist.png"},
      {"link to a missing node",
       {{"error", validation},
        {"node_errors", nodeError("2", "SaveImage",
                                  {{"type", "exception_during_validation"}, {"message", "Exception when validating node"},
                                   {"details", "'7'"}, {"extra_info", {{"exception_type", "KeyError"}}}})}},
       "节点 2 (SaveImage) 校验出错: '7'"},
      {"an error type of a newer server",
       {{"node_errors", nodeError("5", "VAEDecode", {{"type", "something_new"}, {"message", "Something new"}, {"details", "vae"}})}},
       "节点 5 (VAEDecode): Something new (vae)"},
      {"node class not installed",
       {{"error", {{"type", "invalid_prompt"}, {"message", "Cannot execute because node NoSuchNode does not exist."},
                   {"details", "Node ID '#1'"}, {"extra_info", json::object()}}},
        {"node_errors", json::array()}},
       "服务器缺少节点: NoSuchNode"},
      {"no output node",
       {{"error", {{"type", "prompt_no_outputs"}, {"message", "Prompt has no outputs"}, {"details", ""}}},
        {"node_errors", json::array()}},
       "工作流没有输出节点 (Prompt has no outputs)"},
      {"other invalid prompt", {{"error", {{"type", "invalid_prompt"}, {"message", "Prompt is not a JSON object"}, {"details", "x"}}}},
       "Prompt is not a JSON object (x)"},
      {"error as a bare text", {{"error", "no prompt"}, {"node_errors", json::array()}}, "no prompt"},
  };
  // Each answer is checked twice: as parsed JSON, and as its text through the string overload.
  // Both must give the same line.
  for (const auto& c : cases) {
    EXPECT_EQ(describePromptRefusal(c.answer), c.expected) << c.name;
    EXPECT_EQ(describePromptRefusal(c.answer.dump()), c.expected) << c.name << " (as text)";
  }
  // Not JSON: the text itself, trimmed and cut (never inside a character).
  EXPECT_EQ(describePromptRefusal(std::string("500 Internal Server Error\n\nServer got itself in trouble\n")),
            "500 Internal Server Error\n\nServer got itself in trouble");
  // "错" is 3 bytes in UTF-8, so 400 of them make 1200 bytes. The result keeps 900 bytes (300 whole
  // characters) and adds "...", so no character is cut in half.
  std::string page;
  for (int i = 0; i < 400; ++i) page += "错";
  EXPECT_EQ(describePromptRefusal(page), page.substr(0, 300 * 3) + "...");
  // JSON that says nothing readable: shown as it came.
  EXPECT_EQ(describePromptRefusal(std::string(R"({"detail": "Forbidden"})")), R"({"detail": "Forbidden"})");
}

// The native commands (native.upload_image, ...) send the client's requests to the address the
// UI gives and answer with the same texts.
class ComfyUiNativeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // "/status/NNN" answers with status NNN and the body "answer NNN". substr(8) skips the eight
    // characters of "/status/", so each case picks its own status.
    server.route("*", "/status/", [](const SimRequest& r) {
      return SimResponse::text("answer " + r.path.substr(8), std::stoi(r.path.substr(8)));
    });
    // A POST that simply succeeds, for commands whose answer body is not read.
    server.route("POST", "/echo", [](const SimRequest&) { return SimResponse::text("", 200); });
    server.start();
  }
  std::string url(const std::string& path) const { return server.baseUrl() + path; }
  SimHttpServer server;
};

// Each command puts its own words before the status and reason phrase. A code with no known phrase
// (599) reads "<unknown status code>". submit_prompt instead reads the body through
// describePromptRefusal, and "answer 400" is not JSON, so it shows as given.
TEST_F(ComfyUiNativeCommands, RefusedStatusesGiveEachCommandsText) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string expected;
  };
  const Case cases[] = {
      {"fetch_history", [&] { native::fetch_history(url("/status/404")); },
       "Fetch history failed: 404 Not Found"},
      {"interrupt_processing", [&] { native::interrupt_processing(url("/status/500"), "c"); },
       "Interrupt failed: 500 Internal Server Error"},
      {"upload_image", [&] { native::upload_image(url("/status/413"), "x", "a.png"); },
       "Upload failed with status: 413 Payload Too Large"},
      {"upload_file", [&] { native::upload_file(url("/status/599"), "x", "a.wav", "audio/wav"); },
       "Upload failed with status: 599 <unknown status code>"},
      {"submit_prompt", [&] { native::submit_prompt(url("/status/400"), "c", json::object()); },
       "Prompt submission failed: answer 400"},
  };
  // Compares the error text errorOf gives for each call with the command's own wording.
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.expected) << c.name;
}

TEST_F(ComfyUiNativeCommands, SuccessfulAnswersComeBackWhole) {
  server.route("GET", "/history/", [](const SimRequest&) {
    return SimResponse::json({{"p1", {{"outputs", json::object()}}}});
  });
  // A successful history answer comes back as parsed JSON, equal to what the server sent.
  EXPECT_EQ(native::fetch_history(url("/history/p1")), json({{"p1", {{"outputs", json::object()}}}}));
  // interrupt_processing returns nothing, so here success just means it does not throw on a 200
  // with an empty body.
  native::interrupt_processing(url("/echo"), "client-1");
}

TEST_F(ComfyUiNativeCommands, SubmitPromptSendsClientIdAndGraph) {
  std::string seenType;
  json seen;
  // Records the request's content type and parsed body, so both can be checked after the call.
  server.route("POST", "/prompt", [&](const SimRequest& r) {
    seenType = r.header("content-type");
    seen = json::parse(r.body);
    return SimResponse::json({{"prompt_id", "abc-123"}, {"number", 0}, {"node_errors", {}}});
  });
  const json graph = {{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "a.png"}}}}}};
  EXPECT_EQ(native::submit_prompt(url("/prompt"), "client-1", graph), "abc-123");
  // The graph goes as JSON under "prompt", and no prompt_id member is added by this command.
  EXPECT_EQ(seenType, "application/json");
  EXPECT_EQ(seen, json({{"client_id", "client-1"}, {"prompt", graph}}));
}

TEST_F(ComfyUiNativeCommands, SubmitPromptFailures) {
  // A 400 whose body is a real refusal: the command's text is "Prompt submission failed: " plus
  // the description, here the missing node class.
  const std::string refusal =
      R"({"error": {"type": "invalid_prompt", "message": "Cannot execute because node )"
      R"(NoSuchNode does not exist."}, "node_errors": []})";
  server.route("POST", "/refused", [&](const SimRequest&) {
    return SimResponse::text(refusal, 400, "application/json");
  });
  // A prompt_id that is a number, and one that is absent, both count as no id: neither gives a
  // string.
  server.route("POST", "/numeric", [](const SimRequest&) {
    return SimResponse::json({{"prompt_id", 42}});
  });
  server.route("POST", "/missing", [](const SimRequest&) {
    return SimResponse::json({{"number", 1}});
  });
  // A 200 whose body is not JSON fails with the JSON library's parse error, checked by substring
  // only.
  server.route("POST", "/garbage", [](const SimRequest&) { return SimResponse::text("<html>"); });

  EXPECT_EQ(errorOf([&] { native::submit_prompt(url("/refused"), "c", json::object()); }),
            "Prompt submission failed: 服务器缺少节点: NoSuchNode");
  for (const char* path : {"/numeric", "/missing"}) {
    EXPECT_EQ(errorOf([&] { native::submit_prompt(url(path), "c", json::object()); }),
              "Invalid response from ComfyUI: missing prompt_id")
        << path;
  }
  EXPECT_THAT(errorOf([&] { native::submit_prompt(url("/garbage"), "c", json::object()); }),
              HasSubstr("parse error"));
}

// Checks the multipart form: the "image" part holding the file, then "overwrite", then "type", in
// that order and each with its value.
TEST_F(ComfyUiNativeCommands, UploadSendsTheFormPartsInOrderAndReturnsTheName) {
  std::string body;
  server.route("POST", "/upload/image", [&](const SimRequest& r) {
    body = r.body;
    return SimResponse::json({{"name", "a.png"}, {"subfolder", "deep/er"}, {"type", "temp"}});
  });
  // The length is given explicitly so the string keeps the NUL byte; finding it whole in the body
  // shows binary data is sent unaltered.
  const std::string bytes("\x89PNG\0data", 9);
  EXPECT_EQ(native::upload_image(url("/upload/image"), bytes, "shot 1.png"), "a.png");

  const size_t image = body.find("name=\"image\"; filename=\"shot 1.png\"");
  const size_t overwrite = body.find("name=\"overwrite\"");
  const size_t type = body.find("name=\"type\"");
  ASSERT_NE(image, std::string::npos) << body;
  EXPECT_LT(image, overwrite);
  EXPECT_LT(overwrite, type);
  // Searched from the image part onward, so it is that part's own content type that is checked.
  EXPECT_NE(body.find("Content-Type: image/png", image), std::string::npos);
  EXPECT_NE(body.find(bytes, image), std::string::npos);
  // The field values "true" and "input" sit between the blank line after a part's headers and the
  // line end.
  EXPECT_NE(body.find("\r\n\r\ntrue\r\n", overwrite), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\ninput\r\n", type), std::string::npos);

  // upload_file uses the same "image" part and route but sends its own MIME type. It returns the
  // answer's name, which this route always gives as "a.png".
  EXPECT_EQ(native::upload_file(url("/upload/image"), "RIFF", "audio_ref_1.wav", "audio/wav"),
            "a.png");
  EXPECT_NE(body.find("Content-Type: audio/wav", body.find("name=\"image\"")), std::string::npos);
}

TEST_F(ComfyUiNativeCommands, UploadRefusesAnswersWithoutAName) {
  server.route("POST", "/noname", [](const SimRequest&) {
    // A name that is not a string, and an answer that is an array, are both refused with the same
    // text.
    return SimResponse::json({{"name", 7}});
  });
  server.route("POST", "/array", [](const SimRequest&) { return SimResponse::json({1, 2}); });
  for (const char* path : {"/noname", "/array"}) {
    EXPECT_EQ(errorOf([&] { native::upload_image(url(path), "x", "a.png"); }),
              "Invalid response from ComfyUI")
        << path;
  }
  // Only checks that some error comes out when the answer has no string name; its wording is not
  // checked.
  EXPECT_FALSE(
      errorOf([&] { native::upload_file(url("/noname"), "x", "a.wav", "not a type"); }).empty());
}

// The client against the simulator when a route fails or never answers.
class ComfyUiClientOnSim : public ::testing::Test {
 protected:
  // The simulator starts before each test; its routes change per test through setOptions.
  ComfyUiClientOnSim() { sim.start(); }
  // 5 ms of work per node, so runs end fast unless a test asks otherwise.
  static sim::ComfyUiSimOptions quick() {
    sim::ComfyUiSimOptions o;
    o.workPerNode = std::chrono::milliseconds(5);
    return o;
  }
  // A graph that saves one picture.
  static json saveGraph() {
    // Node 2's "images" input links to output 0 of node 1, so SaveImage stores the blank 8×8
    // picture.
    return {{"1", {{"class_type", "EmptyImage"}, {"inputs", {{"width", 8}, {"height", 8}, {"batch_size", 1}, {"color", 0}}}}},
            {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", json::array({"1", 0})}, {"filename_prefix", "t"}}}}}};
  }
  // Polls until the run's entry shows (it ended, well or not), or 10 s pass.
  json historyOnceEnded(const ComfyUiClient& client, const std::string& id, int* emptyAnswers) {
    // 500 tries 20 ms apart give the 10 s bound.
    for (int i = 0; i < 500; ++i) {
      json answer = client.history(id);
      // Returns as soon as the entry exists, whatever its status, so an interrupted run's entry
      // counts too.
      if (answer.contains(id)) return answer[id];
      ++*emptyAnswers;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the run never showed in the history";
    return {};
  }
  // Polls until the run's entry shows, or 10 s pass.
  json historyOnceDone(const ComfyUiClient& client, const std::string& id, int* emptyAnswers) {
    for (int i = 0; i < 500; ++i) {
      json answer = client.history(id);
      // Waits for status.completed to be true, not just for the entry to exist; only answers that
      // are wholly {} count as empty.
      if (answer.contains(id) && answer[id]["status"].value("completed", false)) return answer[id];
      if (answer.empty()) ++*emptyAnswers;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the run never showed in the history";
    return {};
  }
  sim::ComfyUiSim sim{quick()};
};

TEST_F(ComfyUiClientOnSim, FailingRoutesGiveTheRoutesText) {
  // Upload, history and view each answer 500.
  sim.setOptions({{"failUpload", "error"}, {"failHistory", "error"}, {"failView", "error"}});
  const ComfyUiClient client(sim.baseUrl() + "/api");
  EXPECT_EQ(errorOf([&] { client.uploadImage("x", "a.png"); }),
            "Upload failed with status: 500 Internal Server Error");
  EXPECT_EQ(errorOf([&] { client.history("p-1"); }), "Fetch history failed: 500 Internal Server Error");
  try {
    client.view({"t_00001_.png", "", "output"});
    ADD_FAILURE() << "a failing /view must throw";
  } catch (const ComfyUiRefusal& e) {
    EXPECT_EQ(e.status(), 500);
    // /view has no wording of its own: it gives the generic text, as a ComfyUiRefusal carrying the
    // status.
    EXPECT_STREQ(e.what(), "Request failed with status: 500 Internal Server Error");
  }
}

TEST_F(ComfyUiClientOnSim, StalledRoutesFailWithinTheLimitNamingTheRoute) {
  sim.setOptions({{"failUpload", "stall"}, {"failHistory", "stall"}, {"failView", "stall"}});
  // A stall limit of 300 ms appears in the text as "0.3 秒", followed by the method and the route
  // without its query.
  const ComfyUiClient client(sim.baseUrl(), {.stall = std::chrono::milliseconds(300)});
  const std::pair<std::function<void()>, std::string> cases[] = {
      {[&] { client.uploadImage("x", "a.png"); }, "ComfyUI 服务器 0.3 秒没有回应 (POST /upload/image)"},
      {[&] { client.history("p-1"); }, "ComfyUI 服务器 0.3 秒没有回应 (GET /history/p-1)"},
      {[&] { client.view({"a.png", "", "output"}); }, "ComfyUI 服务器 0.3 秒没有回应 (GET /view)"},
  };
  for (const auto& [call, expected] : cases) {
    try {
      call();
      ADD_FAILURE() << "no error for " << expected;
    } catch (const TransferError& e) {
      // A stall is reported as a TransferError of kind stalled, not as a refusal.
      EXPECT_EQ(e.failure(), TransferFailure::stalled);
      EXPECT_EQ(e.what(), expected);
    }
  }
  // A route that answers is not cut by the limit of the others.
  EXPECT_NO_THROW(client.submitPrompt("c-1", saveGraph()));
}

// Two clients share a server: cancelling the one that waits leaves the running one alone.
TEST_F(ComfyUiClientOnSim, CancelPromptStopsOnlyItsOwnPrompt) {
  // With "forever" set, the sampler in the graph below keeps running until it is interrupted.
  sim.setOptions({{"forever", true}});
  const ComfyUiClient client(sim.baseUrl());
  // A sampler that runs until interrupted, and a quick graph queued behind it.
  const std::string running = client.submitPrompt("a", buildTextToImageGraph({.text = "long", .seed = 1})).promptId;
  ComfyUiQueue queue;
  // Polls up to 500 times, 10 ms apart, until the first prompt is running, so the second one is
  // certain to wait behind it.
  for (int i = 0; i < 500 && queue.running.empty(); ++i) {
    queue = client.queue();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(queue.running, std::vector<std::string>{running});
  const std::string waiting = client.submitPrompt("b", saveGraph()).promptId;
  EXPECT_EQ(client.queue().pending, std::vector<std::string>{waiting});

  // Client "b"'s prompt is waiting, so it is taken out of the queue, and client "a"'s running
  // prompt stays.
  EXPECT_EQ(client.cancelPrompt("b", waiting), ComfyUiStop::removed);
  queue = client.queue();
  EXPECT_EQ(queue.running, std::vector<std::string>{running});
  EXPECT_TRUE(queue.pending.empty());
  // Once it has left the queue, cancelling it again finds it nowhere and does nothing.
  EXPECT_EQ(client.cancelPrompt("b", waiting), ComfyUiStop::none);

  EXPECT_EQ(client.cancelPrompt("a", running), ComfyUiStop::interrupted);
  int emptyAnswers = 0;
  // An interrupted run ends with status_str "error".
  EXPECT_EQ(historyOnceEnded(client, running, &emptyAnswers)["status"]["status_str"], "error");
  // The removed prompt never ran.
  EXPECT_TRUE(client.queue().running.empty());
  // A prompt removed before it ran never gets a history entry: the answer stays {}.
  EXPECT_EQ(client.history(waiting), json::object());
}

TEST_F(ComfyUiClientOnSim, FinishedHistoryWaitsForTheEntry) {
  // The entry shows 400 ms after the run ends, within the default retry of 8 tries 250 ms apart.
  sim.setOptions({{"historyDelayMs", 400}});
  const ComfyUiClient client(sim.baseUrl());
  const std::string id = client.submitPrompt("c-1", saveGraph()).promptId;
  // Waits until the queue is empty, i.e. the run has ended, since finishedHistory expects a prompt
  // that is known to have ended.
  for (int i = 0; i < 500; ++i) {
    const ComfyUiQueue queue = client.queue();
    if (queue.running.empty() && queue.pending.empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::optional<json> entry = client.finishedHistory(id);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ((*entry)["outputs"]["2"]["images"][0]["type"], "output");
}

TEST_F(ComfyUiClientOnSim, HistoryIsEmptyForAMomentAfterSuccess) {
  // Keeps the history empty for 300 ms after the run finishes, so the polling below is sure to see
  // {} at least once before the entry appears.
  sim.setOptions({{"historyDelayMs", 300}});
  const ComfyUiClient client(sim.baseUrl());
  const std::string id = client.submitPrompt("c-1", saveGraph()).promptId;
  int emptyAnswers = 0;
  const json entry = historyOnceDone(client, id, &emptyAnswers);
  EXPECT_GT(emptyAnswers, 0);
  EXPECT_EQ(entry["status"]["status_str"], "success");
  const ComfyUiFile file = ComfyUiFile::from(entry["outputs"]["2"]["images"][0]);
  EXPECT_EQ(file.type, "output");
  // The downloaded bytes start with the PNG signature, so the file named by the history entry is
  // the saved picture.
  EXPECT_EQ(client.view(file).bytes.substr(0, 4), "\x89PNG");
}

}  // namespace
}  // namespace tavrin

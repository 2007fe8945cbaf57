// The ComfyUI client against a stand-in server on a real socket, answering as a ComfyUI server
// does (under a path prefix, like servers behind a proxy).
#include "core/comfyui/comfyui_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "core/base/error.h"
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
    server.route("*", "/api/", [this](const SimRequest& r) {
      std::lock_guard lock(mutex);
      seen.push_back(r);
      return answer(r);
    });
    server.start();
  }

  SimResponse answer(const SimRequest& r) {
    const std::string path = r.path.substr(4);
    if (path == "/upload/image")
      return SimResponse::json({{"name", "probe_in.png"}, {"subfolder", ""}, {"type", "input"}});
    if (path == "/prompt")
      return SimResponse::json({{"prompt_id", "p-1"}, {"number", 0}, {"node_errors", {}}});
    if (path == "/history/p 1") return SimResponse::json({{"p 1", {{"outputs", json::object()}}}});
    if (path == "/view") return SimResponse::text("PNGBYTES", 200, "image/png");
    if (path == "/interrupt") return SimResponse::text("", 200);
    if (path == "/object_info/LoadImage")
      return SimResponse::json(
          {{"LoadImage", {{"input", {{"required", {{"image", {{"a.png"}}}}}}}}}});
    if (path == "/object_info/Blank") return SimResponse::json(json::object());
    if (path == "/object_info/Broken") return SimResponse::text("oops", 500);
    return SimResponse::text("", 404);
  }

  SimRequest last() {
    std::lock_guard lock(mutex);
    return seen.back();
  }

  SimHttpServer server;
  std::mutex mutex;
  std::vector<SimRequest> seen;
};

TEST_F(ComfyUiClientTest, JobCallsReachTheirRoutes) {
  const ComfyUiClient client(server.baseUrl() + "/api/");

  EXPECT_EQ(client.uploadImage("bytes", "in.png"), "probe_in.png");
  EXPECT_EQ(last().path, "/api/upload/image");

  const json graph = {{"1", {{"class_type", "EmptyImage"}, {"inputs", json::object()}}}};
  EXPECT_EQ(client.submitPrompt("client-1", graph), "p-1");
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "client-1"}, {"prompt", graph}}));

  EXPECT_EQ(client.history("p 1"), json({{"p 1", {{"outputs", json::object()}}}}));

  const ComfyUiFile file = ComfyUiFile::from({{"filename", "out 1&2.png"}, {"subfolder", "sub/dir"}, {"type", "output"}});
  const ComfyUiDownload got = client.view(file);
  EXPECT_EQ(got.bytes, "PNGBYTES");
  EXPECT_EQ(got.mimeType, "image/png");
  const SimRequest view = last();
  EXPECT_EQ(view.query.at("filename"), "out 1&2.png");
  EXPECT_EQ(view.query.at("subfolder"), "sub/dir");
  EXPECT_EQ(view.query.at("type"), "output");
  EXPECT_EQ(view.headers.count("cache-control"), 0u);
  client.view(file, {.fresh = true});
  EXPECT_EQ(last().header("cache-control"), "no-cache");

  client.interrupt("client-1");
  EXPECT_EQ(last().method, "POST");
  EXPECT_EQ(json::parse(last().body), json({{"client_id", "client-1"}}));
}

TEST_F(ComfyUiClientTest, ObjectInfoIsEmptyForClassesTheServerLacks) {
  const ComfyUiClient client(server.baseUrl() + "/api");
  const std::optional<json> loadImage = client.objectInfo("LoadImage");
  ASSERT_TRUE(loadImage.has_value());
  EXPECT_EQ((*loadImage)["input"]["required"]["image"][0], json({"a.png"}));
  EXPECT_EQ(client.objectInfo("NoSuchNode"), std::nullopt);  // 404
  EXPECT_EQ(client.objectInfo("Blank"), std::nullopt);       // {}
  EXPECT_THROW(client.objectInfo("Broken"), Error);
}

TEST_F(ComfyUiClientTest, HistoryAnswered404Fails) {
  const ComfyUiClient client(server.baseUrl() + "/elsewhere");
  try {
    client.history("p-1");
    ADD_FAILURE() << "a 404 must fail";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Fetch history failed: 404 Not Found");
  }
}

// The native commands (native.upload_image, ...) send the client's requests to the address the
// UI gives and answer with the same texts.
class ComfyUiNativeCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    server.route("*", "/status/", [](const SimRequest& r) {
      return SimResponse::text("answer " + r.path.substr(8), std::stoi(r.path.substr(8)));
    });
    server.route("POST", "/echo", [](const SimRequest&) { return SimResponse::text("", 200); });
    server.start();
  }
  std::string url(const std::string& path) const { return server.baseUrl() + path; }
  SimHttpServer server;
};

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
  for (const Case& c : cases) EXPECT_EQ(errorOf(c.call), c.expected) << c.name;
}

TEST_F(ComfyUiNativeCommands, SuccessfulAnswersComeBackWhole) {
  server.route("GET", "/history/", [](const SimRequest&) {
    return SimResponse::json({{"p1", {{"outputs", json::object()}}}});
  });
  EXPECT_EQ(native::fetch_history(url("/history/p1")), json({{"p1", {{"outputs", json::object()}}}}));
  native::interrupt_processing(url("/echo"), "client-1");
}

TEST_F(ComfyUiNativeCommands, SubmitPromptSendsClientIdAndGraph) {
  std::string seenType;
  json seen;
  server.route("POST", "/prompt", [&](const SimRequest& r) {
    seenType = r.header("content-type");
    seen = json::parse(r.body);
    return SimResponse::json({{"prompt_id", "abc-123"}, {"number", 0}, {"node_errors", {}}});
  });
  const json graph = {{"1", {{"class_type", "LoadImage"}, {"inputs", {{"image", "a.png"}}}}}};
  EXPECT_EQ(native::submit_prompt(url("/prompt"), "client-1", graph), "abc-123");
  EXPECT_EQ(seenType, "application/json");
  EXPECT_EQ(seen, json({{"client_id", "client-1"}, {"prompt", graph}}));
}

TEST_F(ComfyUiNativeCommands, SubmitPromptFailures) {
  const std::string refusal =
      R"({"error": {"type": "invalid_prompt", "message": "Cannot execute because node )"
      R"(NoSuchNode does not exist."}, "node_errors": []})";
  server.route("POST", "/refused", [&](const SimRequest&) {
    return SimResponse::text(refusal, 400, "application/json");
  });
  server.route("POST", "/numeric", [](const SimRequest&) {
    return SimResponse::json({{"prompt_id", 42}});
  });
  server.route("POST", "/missing", [](const SimRequest&) {
    return SimResponse::json({{"number", 1}});
  });
  server.route("POST", "/garbage", [](const SimRequest&) { return SimResponse::text("<html>"); });

  EXPECT_EQ(errorOf([&] { native::submit_prompt(url("/refused"), "c", json::object()); }),
            "Prompt submission failed: " + refusal);
  for (const char* path : {"/numeric", "/missing"}) {
    EXPECT_EQ(errorOf([&] { native::submit_prompt(url(path), "c", json::object()); }),
              "Invalid response from ComfyUI: missing prompt_id")
        << path;
  }
  EXPECT_THAT(errorOf([&] { native::submit_prompt(url("/garbage"), "c", json::object()); }),
              HasSubstr("parse error"));
}

TEST_F(ComfyUiNativeCommands, UploadSendsTheFormPartsInOrderAndReturnsTheName) {
  std::string body;
  server.route("POST", "/upload/image", [&](const SimRequest& r) {
    body = r.body;
    return SimResponse::json({{"name", "a.png"}, {"subfolder", "deep/er"}, {"type", "temp"}});
  });
  const std::string bytes("\x89PNG\0data", 9);
  EXPECT_EQ(native::upload_image(url("/upload/image"), bytes, "shot 1.png"), "a.png");

  const size_t image = body.find("name=\"image\"; filename=\"shot 1.png\"");
  const size_t overwrite = body.find("name=\"overwrite\"");
  const size_t type = body.find("name=\"type\"");
  ASSERT_NE(image, std::string::npos) << body;
  EXPECT_LT(image, overwrite);
  EXPECT_LT(overwrite, type);
  EXPECT_NE(body.find("Content-Type: image/png", image), std::string::npos);
  EXPECT_NE(body.find(bytes, image), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\ntrue\r\n", overwrite), std::string::npos);
  EXPECT_NE(body.find("\r\n\r\ninput\r\n", type), std::string::npos);

  EXPECT_EQ(native::upload_file(url("/upload/image"), "RIFF", "audio_ref_1.wav", "audio/wav"),
            "a.png");
  EXPECT_NE(body.find("Content-Type: audio/wav", body.find("name=\"image\"")), std::string::npos);
}

TEST_F(ComfyUiNativeCommands, UploadRefusesAnswersWithoutAName) {
  server.route("POST", "/noname", [](const SimRequest&) {
    return SimResponse::json({{"name", 7}});
  });
  server.route("POST", "/array", [](const SimRequest&) { return SimResponse::json({1, 2}); });
  for (const char* path : {"/noname", "/array"}) {
    EXPECT_EQ(errorOf([&] { native::upload_image(url(path), "x", "a.png"); }),
              "Invalid response from ComfyUI")
        << path;
  }
  EXPECT_FALSE(
      errorOf([&] { native::upload_file(url("/noname"), "x", "a.wav", "not a type"); }).empty());
}

// The client against the simulator when a route fails or never answers.
class ComfyUiClientOnSim : public ::testing::Test {
 protected:
  ComfyUiClientOnSim() { sim.start(); }
  static sim::ComfyUiSimOptions quick() {
    sim::ComfyUiSimOptions o;
    o.workPerNode = std::chrono::milliseconds(5);
    return o;
  }
  // A graph that saves one picture.
  static json saveGraph() {
    return {{"1", {{"class_type", "EmptyImage"}, {"inputs", {{"width", 8}, {"height", 8}, {"batch_size", 1}, {"color", 0}}}}},
            {"2", {{"class_type", "SaveImage"}, {"inputs", {{"images", json::array({"1", 0})}, {"filename_prefix", "t"}}}}}};
  }
  // Polls until the run's entry shows, or 10 s pass.
  json historyOnceDone(const ComfyUiClient& client, const std::string& id, int* emptyAnswers) {
    for (int i = 0; i < 500; ++i) {
      json answer = client.history(id);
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
    EXPECT_STREQ(e.what(), "Request failed with status: 500 Internal Server Error");
  }
}

TEST_F(ComfyUiClientOnSim, StalledRoutesFailWithinTheLimitNamingTheRoute) {
  sim.setOptions({{"failUpload", "stall"}, {"failHistory", "stall"}, {"failView", "stall"}});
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
      EXPECT_EQ(e.failure(), TransferFailure::stalled);
      EXPECT_EQ(e.what(), expected);
    }
  }
  // A route that answers is not cut by the limit of the others.
  EXPECT_NO_THROW(client.submitPrompt("c-1", saveGraph()));
}

TEST_F(ComfyUiClientOnSim, HistoryIsEmptyForAMomentAfterSuccess) {
  sim.setOptions({{"historyDelayMs", 300}});
  const ComfyUiClient client(sim.baseUrl());
  const std::string id = client.submitPrompt("c-1", saveGraph());
  int emptyAnswers = 0;
  const json entry = historyOnceDone(client, id, &emptyAnswers);
  EXPECT_GT(emptyAnswers, 0);
  EXPECT_EQ(entry["status"]["status_str"], "success");
  const ComfyUiFile file = ComfyUiFile::from(entry["outputs"]["2"]["images"][0]);
  EXPECT_EQ(file.type, "output");
  EXPECT_EQ(client.view(file).bytes.substr(0, 4), "\x89PNG");
}

}  // namespace
}  // namespace tavrin

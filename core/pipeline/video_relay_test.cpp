// The "yunwu" relay route over real sockets: a relay that answers as scripted, the image host of
// the vendor simulator. What a job sends, every way it ends, and where the key goes.
#include "core/pipeline/video_relay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "core/assets/resource_store.h"
#include "core/base/app_loop.h"
#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "core/project/project_folders.h"
#include "core/tasks/task_manager.h"
#include "core/testsupport/log_capture.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/sim_http_server.h"
#include "tools/sim/solid_png.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using sim::SimRequest;
using sim::SimResponse;

// A distinctive key, so the key test can search headers, bodies and the log for it.
constexpr const char* kRelayKey = "sk-relay-secret-7731";

// A relay whose create answer and run of query answers are set by the test (the last query
// answer repeats). Every request is kept.
class ScriptedRelay {
 public:
  // Both routes record each request under the mutex, since handlers may run while the test thread
  // reads requests() or polls().
  ScriptedRelay() {
    server_.route("POST", "/v1/video/create", [this](const SimRequest& r) {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
      return create_;
    });
    server_.route("GET", "/v1/video/query", [this](const SimRequest& r) {
      std::lock_guard lock(mutex_);
      requests_.push_back(r);
      // While a redirect is set, each poll gets a 307 to the other host with the same id, and
      // polls_ is not advanced.
      if (!redirect_.empty()) {
        SimResponse moved = SimResponse::text("", 307);
        moved.headers.emplace_back("Location", redirect_ + "?id=" + r.query.at("id"));
        return moved;
      }
      // polls_ counts queries answered from the script, and past its end the last state repeats.
      // With three states, the fourth and later polls all get states_[2].
      const size_t i = std::min(polls_++, states_.size() - 1);
      return states_[i];
    });
    server_.start();
  }
  // Stopping the server in the destructor body ends the routes before any member they touch is
  // destroyed.
  ~ScriptedRelay() { server_.stop(); }

  // Resets the poll count and the recorded requests so each table case starts fresh. A redirect
  // already set is kept.
  void script(SimResponse create, std::vector<SimResponse> states) {
    std::lock_guard lock(mutex_);
    create_ = std::move(create);
    states_ = std::move(states);
    polls_ = 0;
    requests_.clear();
  }
  std::vector<SimRequest> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  size_t polls() const {
    std::lock_guard lock(mutex_);
    return polls_;
  }
  // Polls are sent on to this address from now on.
  void redirectQueries(std::string to) {
    std::lock_guard lock(mutex_);
    redirect_ = std::move(to);
  }
  std::string baseUrl() const { return server_.baseUrl(); }

 private:
  mutable std::mutex mutex_;
  // Until scripted, the relay answers with a job id and an endless processing state.
  SimResponse create_ = SimResponse::json({{"id", "job-1"}});
  std::vector<SimResponse> states_ = {SimResponse::json({{"status", "processing"}})};
  size_t polls_ = 0;
  std::string redirect_;
  std::vector<SimRequest> requests_;
  sim::SimHttpServer server_;
};

SimResponse relayState(json answer) { return SimResponse::json(answer); }
SimResponse relayProcessing() { return relayState({{"status", "processing"}}); }

class VideoRelayTest : public ::testing::Test {
 protected:
  // The image host is built on the vendor simulator's address, so it can exist only after
  // vendor.start(); hence the optional.
  void SetUp() override {
    vendor.start();
    loop.start();
    hosted.emplace(ImageServices{media, tasks, nullptr, {}, {}, ImageHost(vendor.baseUrl(), build::vendorSigningKey(), 20s), ""});
  }
  void TearDown() override {
    loop.stop();
    vendor.stop();
  }

  // The trailing slash makes every run also exercise relayBaseUrl's trimming.
  ApiConfig endpoint(const std::string& model = "") const {
    ApiConfig c;
    c.id = "relay";
    c.name = "云雾";
    c.provider = "yunwu";
    c.baseUrl = relay.baseUrl() + "/";
    c.apiKey = kRelayKey;
    c.model = model;
    return c;
  }
  // The front frame is always set. withEnd adds the back frame, giving two uploads instead of one.
  VideoRequest request(bool withEnd = false) const {
    VideoRequest r;
    r.text = "雨夜街头，镜头缓慢推进";
    r.frontPng = front;
    if (withEnd) r.backPng = back;
    r.taskId = "task-1";
    return r;
  }
  // The default timing polls every 10 ms under a 30 min limit, so scripted jobs finish quickly and
  // the limit never interferes. Steps are collected into `steps`, while progress goes unobserved.
  VideoClipSource run(const ApiConfig& config, const VideoRequest& r, const ImageServices& with,
                      const CancelToken& cancel = {}, RelayTiming timing = {10ms, 30min}) {
    const VideoRouteContext job{with, VideoSetup{}, cancel, [this](const std::string& s) { steps.push_back(s); }, {}};
    return runRelayVideo(config, r, job, timing);
  }
  VideoClipSource run(const ApiConfig& config, const VideoRequest& r) { return run(config, r, *hosted); }
  // The failure's message; "" when the run succeeded.
  std::string failure(const ApiConfig& config, const VideoRequest& r, RelayTiming timing = {10ms, 30min}) {
    try {
      run(config, r, *hosted, {}, timing);
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }
  // Creates are the only POST requests the relay receives; queries are GETs.
  std::vector<SimRequest> creates() const {
    std::vector<SimRequest> out;
    for (const auto& r : relay.requests())
      if (r.method == "POST") out.push_back(r);
    return out;
  }

  // Two different solid colours make the front and back frames' uploaded bytes tell apart.
  const std::string front = sim::solidPng(16, 9, 200, 30, 30);
  const std::string back = sim::solidPng(16, 9, 30, 30, 200);
  test::TempDir dir;
  ProjectFolders folders{dir.path()};
  AppLoop loop;
  ResourceStore resources;
  MediaRegistry media{folders, loop, resources};
  TaskManager tasks;
  sim::VendorSim vendor;
  std::optional<ImageServices> hosted;  // once the image host listens
  ScriptedRelay relay;
  std::vector<std::string> steps;
};

// The status forms a relay answers with, polled until one ends the job.
TEST_F(VideoRelayTest, AJobIsPolledUntilItSucceedsOrFails) {
  struct Case {
    const char* name;
    std::vector<SimResponse> states;
    std::string clip;     // the address answered, or
    std::string failure;  // the message
    size_t polls;
  };
  // `polls` is the exact number of queries answered. A failing status stops polling, so the fail
  // case expects one poll even though a processing state follows it.
  const Case cases[] = {
      {"processing, then success with result.video_url",
       {relayProcessing(), relayProcessing(), relayState({{"status", "success"}, {"result", {{"video_url", "https://cdn.example/a.mp4"}}}})},
       "https://cdn.example/a.mp4", "", 3},
      {"succeeded with a top-level video_url, trimmed",
       {relayState({{"status", "queued"}}), relayState({{"status", "succeeded"}, {"video_url", " https://cdn.example/b.mp4\n"}})},
       "https://cdn.example/b.mp4", "", 2},
      {"the result's address wins",
       {relayState({{"status", "success"}, {"video_url", "https://top"}, {"result", {{"video_url", "https://inner"}}}})},
       "https://inner", "", 1},
      {"a refused or unreadable poll is polled again",
       {SimResponse::text("busy", 503), SimResponse::text("<html>"), relayState({{"status", "SUCCESS"}, {"video_url", "https://c"}})},
       "https://c", "", 3},
      {"fail ends at once with the relay's message",
       {relayState({{"status", "fail"}, {"error_message", "内容不合规"}}), relayProcessing()}, "", "Yunwu API Task Failed: 内容不合规", 1},
      {"failed without a message",
       {relayProcessing(), relayState({{"status", "failed"}})}, "", "Yunwu API Task Failed: Unknown error", 2},
      {"success without an address",
       {relayState({{"status", "success"}, {"result", {{"video_url", ""}}}})}, "", "Yunwu API succeeded but no video URL found", 1},
      {"success with something that is no web address",
       {relayState({{"status", "success"}, {"video_url", "file:///etc/passwd"}})}, "",
       "Yunwu API returned an unsupported video URL: file:///etc/passwd", 1},
  };
  // The same relay serves every case; script() resets its counters and log each time.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    relay.script(SimResponse::json({{"id", "job-1"}}), c.states);
    // A successful case must come back as an address clip with no cover.
    if (c.failure.empty()) {
      const VideoClipSource source = run(endpoint(), request());
      EXPECT_TRUE(source.clip.isAddress);
      EXPECT_EQ(source.clip.value, c.clip);
      EXPECT_FALSE(source.cover);
    } else {
      EXPECT_EQ(failure(endpoint(), request()), c.failure);
    }
    EXPECT_EQ(relay.polls(), c.polls);
    // Every query must carry the id the create returned.
    for (const auto& r : relay.requests())
      if (r.method == "GET") {
        EXPECT_EQ(r.query.at("id"), "job-1");
      }
  }
}

// The body names the model (a default one without), the prompt and the frames' public addresses
// in order; only "sora-2" gets watermark false.
TEST_F(VideoRelayTest, TheJobCarriesTheModelPromptAndUploadedFrames) {
  // A numeric id checks that queries send it as the decimal text "42".
  relay.script(SimResponse::json({{"id", 42}}), {relayState({{"status", "success"}, {"video_url", "https://c"}})});
  struct Case {
    std::string model;
    bool withEnd;
    std::string sentModel;
    json watermark;  // null: absent
  };
  // The cases cover no model (the default is sent, with no watermark), the default model with an
  // end frame (two uploads), and the one model that sends watermark false.
  for (const auto& c : {Case{"", false, "veo_3_1-fast", nullptr}, Case{"veo_3_1-fast", true, "veo_3_1-fast", nullptr},
                        Case{"sora-2", false, "sora-2", false}}) {
    SCOPED_TRACE(c.model + (c.withEnd ? " with an end frame" : ""));
    // The vendor's upload list grows across cases, so only uploads past this count belong to this
    // run.
    const size_t uploadsBefore = vendor.uploads().size();
    run(endpoint(c.model), request(c.withEnd));
    const auto uploads = vendor.uploads();
    ASSERT_EQ(uploads.size(), uploadsBefore + (c.withEnd ? 2 : 1));
    json images = json::array();
    for (size_t i = uploadsBefore; i < uploads.size(); ++i) {
      EXPECT_EQ(uploads[i].filename, "image.png");
      EXPECT_EQ(uploads[i].contentType, "image/png");
      images.push_back(uploads[i].url);
    }
    // Uploads follow frame order, front first and back last, and the images array must list their
    // hosted addresses in that order.
    EXPECT_EQ(uploads[uploadsBefore].bytes, front);
    if (c.withEnd) {
      EXPECT_EQ(uploads.back().bytes, back);
    }

    const SimRequest create = creates().back();
    const json body = json::parse(create.body);
    EXPECT_EQ(body["model"], c.sentModel);
    EXPECT_EQ(body["prompt"], "雨夜街头，镜头缓慢推进");
    EXPECT_EQ(body["images"], images);
    EXPECT_EQ(body.contains("watermark"), !c.watermark.is_null());
    if (!c.watermark.is_null()) {
      EXPECT_EQ(body["watermark"], c.watermark);
    }
    // Every request to the relay, the create and each poll alike, carries the bearer key and the
    // JSON Accept header.
    for (const auto& r : relay.requests()) {
      EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kRelayKey) << r.target;
      EXPECT_EQ(r.header("accept"), "application/json");
    }
    EXPECT_EQ(create.header("content-type"), "application/json");
    EXPECT_EQ(relay.requests().back().query.at("id"), "42");  // a numeric job id
  }
  // IsSupersetOf is used because steps accumulate over all three runs and also include the
  // generating step.
  EXPECT_THAT(steps, ::testing::IsSupersetOf({"正在上传首帧图片...", "正在上传尾帧图片...", "正在提交视频生成任务..."}));

  // An endpoint without a key sends no Authorization at all.
  ApiConfig keyless = endpoint();
  keyless.apiKey.clear();
  relay.script(SimResponse::json({{"id", "job-2"}}), {relayState({{"status", "success"}, {"video_url", "https://c"}})});
  run(keyless, request());
  // One create and one poll, neither with Authorization.
  ASSERT_EQ(relay.requests().size(), 2u);
  for (const auto& r : relay.requests()) EXPECT_EQ(r.header("authorization"), "");
}

// The key is the relay's: the image host never sees it, nor does a host the relay redirects a
// poll to, nor the log.
TEST_F(VideoRelayTest, TheKeyGoesToTheRelayOnly) {
  // This second server plays both a foreign image host and the target of redirected polls,
  // recording everything that reaches it.
  std::mutex mutex;
  std::vector<SimRequest> elsewhere;
  sim::SimHttpServer other;
  other.route("*", "/", [&](const SimRequest& r) {
    std::lock_guard lock(mutex);
    elsewhere.push_back(r);
    // Uploads get the host's success shape. Anything else is taken as the redirected poll and
    // succeeds.
    if (r.path == "/client/image/upload")
      return SimResponse::json({{"code", 200}, {"data", {{"url", "https://img.example/f.png"}}}});
    return relayState({{"status", "success"}, {"video_url", "https://cdn.example/moved.mp4"}});
  });
  other.start();
  // From here on, every poll to the relay is redirected to the second server.
  relay.redirectQueries(other.baseUrl() + "/elsewhere");
  // An image host with its own signing key pointed at the second server, so both frame uploads
  // land there too.
  const ImageServices foreignHost{media, tasks, nullptr, {}, {}, ImageHost(other.baseUrl(), "signing", 20s), ""};

  const VideoClipSource source = run(endpoint(), request(true), foreignHost);
  other.stop();
  EXPECT_EQ(source.clip.value, "https://cdn.example/moved.mp4");
  // Two uploads plus one redirected poll. The checks below require the followed redirect to arrive
  // without the key.
  ASSERT_EQ(elsewhere.size(), 3u);  // two frames and the redirected poll
  for (const auto& r : elsewhere) {
    EXPECT_EQ(r.header("authorization"), "") << r.target;
    // Beyond Authorization, no header value or body may contain the key anywhere.
    for (const auto& [name, value] : r.headers) EXPECT_THAT(value, Not(HasSubstr(kRelayKey))) << name;
    EXPECT_THAT(r.body, Not(HasSubstr(kRelayKey)));
  }
  // The stub gives both frames the same hosted address, so it is listed twice.
  EXPECT_EQ(json::parse(creates().back().body)["images"], json({"https://img.example/f.png", "https://img.example/f.png"}));
  // The body logged before the create must not reveal the key either.
  EXPECT_FALSE(test::logged(kRelayKey));
}

TEST_F(VideoRelayTest, ACreateThatFailsSaysWhyAndPollsNothing) {
  // Non-2xx answers report status and body. A 2xx answer with no id, an empty id, or a non-JSON
  // body all give the same missing-id message.
  const std::pair<SimResponse, std::string> cases[] = {
      {SimResponse::text("invalid api key", 401), "Yunwu API Create Failed: 401 - invalid api key"},
      {SimResponse::json({{"error", "quota"}}, 500), "Yunwu API Create Failed: 500 - {\"error\":\"quota\"}"},
      {SimResponse::json(json::object()), "Yunwu API did not return a Task ID"},
      {SimResponse::json({{"id", ""}}), "Yunwu API did not return a Task ID"},
      {SimResponse::text("ok"), "Yunwu API did not return a Task ID"},
  };
  for (const auto& [answer, message] : cases) {
    SCOPED_TRACE(message);
    relay.script(answer, {relayProcessing()});
    EXPECT_EQ(failure(endpoint(), request()), message);
    // A failed create must send no query at all.
    EXPECT_EQ(relay.polls(), 0u);
  }
}

// The endpoint's own time limit ends a job that never finishes.
TEST_F(VideoRelayTest, AJobThatNeverEndsTimesOut) {
  relay.script(SimResponse::json({{"id", "job-1"}}), {relayProcessing()});
  ApiConfig config = endpoint();
  // A 150 ms endpoint limit with a 20 ms interval. At least two polls show the loop ran repeatedly
  // before timing out.
  config.timeout = 150;
  EXPECT_EQ(failure(config, request(), {20ms, 30min}), "Video generation timed out");
  EXPECT_GE(relay.polls(), 2u);
  // Without one, the default limit applies.
  EXPECT_EQ(failure(endpoint(), request(), {20ms, 100ms}), "Video generation timed out");
}

// Cancelling (the job's own token, or the task through the task manager) ends the wait at once,
// however long the poll interval.
TEST_F(VideoRelayTest, CancelStopsPollingAtOnce) {
  // One pass cancels the job's own token; the other cancels the task registered under the
  // request's task id.
  for (const bool throughTask : {false, true}) {
    SCOPED_TRACE(throughTask ? "the task" : "the job");
    relay.script(SimResponse::json({{"id", "job-1"}}), {relayProcessing()});
    CancelSource own;
    CancelSource task;
    // Registered under the id the request carries, so tasks.cancel reaches the run's token through
    // TaskControl.
    tasks.registerTask("task-1", task);
    // The canceller waits until the create arrives, so the cancel lands during the first poll
    // wait.
    std::thread canceller([&] {
      while (creates().empty()) std::this_thread::sleep_for(5ms);
      if (throughTask) tasks.cancel("task-1");
      else own.cancel();
    });
    // With a 10 min interval, the test finishes only if cancellation cuts the wait short.
    EXPECT_THROW(run(endpoint(), request(), *hosted, own.token(), {10min, 30min}), CancelledError);
    canceller.join();
    // Zero polls shows the wait ended without a single query.
    EXPECT_EQ(relay.polls(), 0u);
    // Unregistering lets the next pass register the same id again.
    tasks.unregister("task-1");
  }
  EXPECT_TRUE(test::logged("[Yunwu] Task task-1 cancelled."));
}

// An endpoint without an address reaches the configured relay; a trailing "/" is dropped.
TEST_F(VideoRelayTest, TheBaseAddressIsTheEndpointsElseTheSetting) {
  ApiConfig config = endpoint();
  // The fixture's trailing slash is removed.
  EXPECT_EQ(relayBaseUrl(config), relay.baseUrl());
  config.baseUrl = "https://relay.example/api//";
  EXPECT_EQ(relayBaseUrl(config), "https://relay.example/api");
  // A whitespace-only address counts as none, so the setting is used.
  config.baseUrl = "  ";
  EXPECT_EQ(relayBaseUrl(config), build::videoRelayBaseUrl());
  EXPECT_EQ(build::videoRelayBaseUrl(), TAVRIN_VIDEO_RELAY_URL_DEFAULT);

  ::setenv("TAVRIN_VIDEO_RELAY_URL", relay.baseUrl().c_str(), 1);
  relay.script(SimResponse::json({{"id", "job-9"}}), {relayState({{"status", "success"}, {"video_url", "https://c"}})});
  // The blank endpoint address falls back to the setting, which now points at the scripted relay,
  // so the create reaches it.
  const VideoClipSource source = run(config, request());
  ::unsetenv("TAVRIN_VIDEO_RELAY_URL");
  EXPECT_EQ(source.clip.value, "https://c");
  EXPECT_EQ(creates().size(), 1u);
}

}  // namespace
}  // namespace tavrin

// The video relay of the service simulator over real sockets, as the relay route meets it: the
// key, the status forms, the pictures it fetches, the clip it serves and its refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "core/net/http_client.h"
#include "tools/sim/clip_facts.h"
#include "tools/sim/generic_services.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::ServiceSim;
using ::testing::HasSubstr;

// `key` is the whole Authorization value, so callers write "Bearer ..." themselves. An empty key
// sends no header at all, which the refusal cases rely on.
HttpResponse relayCall(const std::string& method, const std::string& url, const std::string& key,
                       std::optional<std::string> body = {}) {
  HttpRequest request;
  request.method = method;
  request.url = url;
  request.body = std::move(body);
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("Accept", "application/json");
  if (!key.empty()) request.headers.emplace_back("Authorization", key);
  request.timeout = std::chrono::seconds(30);
  return HttpClient::send(request);
}

class RelaySimTest : public ::testing::Test {
 protected:
  // Each test starts its own simulator, so jobs and options set in one test do not carry into the
  // next.
  void SetUp() override { sim.start(); }

  // An address the simulator serves a picture at (the job service's files).
  std::string picture(const std::string& name, int width = 64, int height = 48) const {
    // The size in the query is what the relay reports as the fetched width and height and what
    // shapes the clip: 64x48 gives 1280x720, 48x64 gives 720x1280.
    return sim.baseUrl() + "/files/" + name + ".png?width=" + std::to_string(width) + "&height=" + std::to_string(height);
  }
  HttpResponse create(const json& body, const std::string& key = "Bearer sk-relay") {
    return relayCall("POST", sim.baseUrl() + "/v1/video/create", key, body.dump());
  }
  HttpResponse query(const std::string& id, const std::string& key = "Bearer sk-relay") {
    return relayCall("GET", sim.baseUrl() + "/v1/video/query?id=" + id, key);
  }
  json body(const std::string& prompt, json images) {
    return {{"model", "veo_3_1-fast"}, {"prompt", prompt}, {"images", std::move(images)}};
  }
  // Returns "" when the answer has no id, after recording a failure for any status but 200.
  std::string created(const json& request) {
    const HttpResponse r = create(request);
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body).value("id", "");
  }
  // Polls until the answer is no longer "processing"; `processing` counts those answers.
  json finalAnswer(const std::string& id, int* processing = nullptr) {
    // Fifty polls bound the wait, well above the default two processing answers. A job that never
    // finishes ends in ADD_FAILURE and an empty object.
    for (int i = 0; i < 50; ++i) {
      const HttpResponse r = query(id);
      EXPECT_EQ(r.status, 200) << r.body;
      const json answer = json::parse(r.body);
      // Any other status, failed ones included, counts as final.
      if (answer["status"] != "processing") return answer;
      if (processing) ++*processing;
    }
    ADD_FAILURE() << "still processing";
    return json::object();
  }

  ServiceSim sim;
};

TEST_F(RelaySimTest, StatusFormsByOptionAndByPromptMarker) {
  struct Case {
    const char* name;
    json options;
    std::string prompt;
    std::string status;
    std::string urlAt;  // "result", "top" or "" (none)
    std::string error;
  };
  const Case cases[] = {
      {"default", json::object(), "the door opens", "success", "result", ""},
      {"address at the top", {{"urlForm", "top"}}, "the door opens", "success", "top", ""},
      {"succeeded", json::object(), "the door opens [relay:succeeded]", "succeeded", "result", ""},
      {"top marker", json::object(), "[relay:top-url] the door opens", "success", "top", ""},
      {"no address", json::object(), "the door opens [relay:no-url]", "success", "", ""},
      {"failed", {{"finalStatus", "failed"}, {"errorMessage", "quota exhausted"}}, "x", "failed", "", "quota exhausted"},
      {"fail marker", json::object(), "x [relay:fail]", "fail", "", "The video could not be generated: content policy violation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json options = c.options;
    options["reset"] = true;
    sim::RelayOptions o;
    // The options go through the same applyRelayOptions that service-sim's command line uses.
    applyRelayOptions(o, options);
    sim.relay().setOptions(o);
    int processing = 0;
    const json answer = finalAnswer(created(body(c.prompt, {picture("start")})), &processing);
    // No case changes processingPolls, so each gets the default two processing answers before its
    // final one, whatever that final status is.
    EXPECT_EQ(processing, 2);
    EXPECT_EQ(answer["status"], c.status);
    EXPECT_EQ(answer.contains("error_message"), !c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(answer["error_message"], c.error);
    }
    // Together these pin where the address sits: "top" only at the top level, "result" only inside
    // result, and "" in neither, as for the failed cases.
    EXPECT_EQ(answer.contains("video_url"), c.urlAt == "top");
    EXPECT_EQ(answer.contains("result") && answer["result"].contains("video_url"), c.urlAt == "result");
  }
}

TEST_F(RelaySimTest, TheAddressServesAPlayableClipShapedLikeTheFirstPicture) {
  struct Case {
    int width, height;  // of the first picture
    int clipWidth, clipHeight;
  };
  // The clip follows the first picture only; the second is always the default 64x48 landscape.
  for (const Case& c : {Case{64, 48, 1280, 720}, Case{48, 64, 720, 1280}}) {
    const json answer = finalAnswer(created(body("waves", {picture("first", c.width, c.height), picture("last")})));
    ASSERT_EQ(answer["status"], "success");
    // The clip address is fetched with no Authorization header and still answers 200.
    const HttpResponse clip = relayCall("GET", answer["result"]["video_url"], "");
    ASSERT_EQ(clip.status, 200);
    EXPECT_EQ(clip.contentType(), "video/mp4");
    const sim::ClipFacts facts = sim::readClipFacts(clip.body);
    ASSERT_EQ(facts.error, "");
    EXPECT_EQ(facts.codec, "h264");
    EXPECT_EQ(facts.width, c.clipWidth);
    EXPECT_EQ(facts.height, c.clipHeight);
    // 120 is the default clipFrames, five seconds at 24 frames a second.
    EXPECT_EQ(facts.frames, 120);
    EXPECT_NEAR(facts.fps, 24, 0.01);
    EXPECT_TRUE(facts.indexFirst);
  }
  // A clip address that has gone bad answers with a page.
  const json broken = finalAnswer(created(body("waves [relay:bad-clip]", {picture("first")})));
  // A bad-clip job still succeeds with an address under result; only what that address serves
  // differs.
  const HttpResponse page = relayCall("GET", broken["result"]["video_url"], "");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType(), "text/html");
  EXPECT_EQ(relayCall("GET", sim.baseUrl() + "/v1/video/files/video_999.mp4", "").status, 404);
}

TEST_F(RelaySimTest, EveryRequestNeedsTheKey) {
  sim::RelayOptions keyed;
  keyed.apiKey = "sk-relay";
  sim.relay().setOptions(keyed);
  // Each value fails in a different way: no header, an empty key, the wrong key, the right key
  // without a scheme, and the right key under another scheme.
  for (const char* wrong : {"", "Bearer ", "Bearer sk-other", "sk-relay", "Basic sk-relay"}) {
    SCOPED_TRACE(wrong);
    const HttpResponse refused = create(body("x", json::array()), wrong);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(json::parse(refused.body)["error"]["type"], "new_api_error");
  }
  const std::string id = created(body("x", json::array()));
  EXPECT_EQ(query(id, "").status, 401);
  EXPECT_EQ(query(id, "Bearer sk-other").status, 401);
  EXPECT_EQ(query(id).status, 200);
  // keyed still carries apiKey; only the query check is turned off, and the job created earlier is
  // still answered.
  keyed.queryNeedsKey = false;
  sim.relay().setOptions(keyed);
  EXPECT_EQ(query(id, "").status, 200);
  // Without a key set, any key will do, but one is needed.
  sim.relay().setOptions({});
  EXPECT_EQ(create(body("x", json::array()), "Bearer anything").status, 200);
  EXPECT_EQ(create(body("x", json::array()), "").status, 401);
  // The key is never kept.
  for (const auto& r : sim.relay().requests()) EXPECT_EQ(r.header("authorization"), "");
  // The simulator's own request log is checked as raw text, so the key appears nowhere in it.
  EXPECT_THAT(relayCall("GET", sim.baseUrl() + "/__sim/requests", "").body, ::testing::Not(HasSubstr("sk-relay")));
}

TEST_F(RelaySimTest, APictureItCannotFetchFailsTheJob) {
  sim::SimHttpServer gone;  // a port nothing listens on any more
  gone.start();
  const std::string goneUrl = gone.baseUrl() + "/frame.png";
  gone.stop();
  struct Case {
    const char* name;
    std::string bad;
    const char* reason;
  };
  const Case cases[] = {
      {"unreachable", goneUrl, "cannot be reached"},
      {"missing", sim.baseUrl() + "/files/frame.txt", "answered HTTP 404"},
      {"a page", sim.baseUrl() + "/webhook-page/not-a-picture.png", "not a picture (HTML text)"},
      {"a local file", "file:///etc/hostname", "not a web address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad address is always second, so each message names image 2, while the first picture
    // fetches cleanly.
    const std::string id = created(body("x", {picture("start"), c.bad}));
    // One query is enough: a job its pictures failed answers failed at once, with no processing
    // answers first.
    const HttpResponse r = query(id);
    ASSERT_EQ(r.status, 200);
    const json answer = json::parse(r.body);
    EXPECT_EQ(answer["status"], "failed");
    EXPECT_THAT(answer["error_message"].get<std::string>(), HasSubstr("Failed to fetch image 2 (" + c.bad + "): " + c.reason));
    // jobs() lists oldest first, so back() is the job just created.
    const sim::RelayJob job = sim.relay().jobs().back();
    ASSERT_EQ(job.fetched.size(), 2u);
    EXPECT_EQ(job.fetched[0].error, "");
    EXPECT_EQ(job.fetched[0].width, 64);
    EXPECT_NE(job.fetched[1].error, "");
  }
  // Told not to look at the pictures, it makes the clip anyway.
  sim.relay().setOptions({.fetchImages = false});
  EXPECT_EQ(finalAnswer(created(body("x", {goneUrl})))["status"], "success");
}

TEST_F(RelaySimTest, RefusalsAndAFlakyGateway) {
  const std::string create = sim.baseUrl() + "/v1/video/create";
  struct Case {
    const char* name;
    std::string body;
    int status;
  };
  const Case cases[] = {
      {"not JSON", "model=veo", 400},
      {"no model", json({{"prompt", "x"}, {"images", json::array()}}).dump(), 400},
      {"images not addresses", json({{"model", "m"}, {"images", {1, 2}}}).dump(), 400},
      {"watermark not a flag", json({{"model", "m"}, {"watermark", "no"}}).dump(), 400},
      {"upstream down", body("[relay:create-error]", json::array()).dump(), 500},
  };
  // No apiKey is set in this test, so "Bearer k" passes the key check and only the body decides
  // each status.
  for (const Case& c : cases) EXPECT_EQ(relayCall("POST", create, "Bearer k", c.body).status, c.status) << c.name;
  const HttpResponse noId = relayCall("POST", create, "Bearer k", body("[relay:no-id]", json::array()).dump());
  EXPECT_EQ(noId.status, 200);
  EXPECT_FALSE(json::parse(noId.body).contains("id"));
  // An id the relay never issued is 404 even with a key.
  EXPECT_EQ(query("video_999").status, 404);

  // badPolls counts queries, not time: the job's first two queries answer 502, and with no
  // processing polls the third is already final.
  sim.relay().setOptions({.processingPolls = 0, .badPolls = 2});
  const std::string id = created(body("sora", json::array()));
  EXPECT_EQ(query(id).status, 502);
  EXPECT_EQ(query(id).status, 502);
  EXPECT_EQ(json::parse(query(id).body)["status"], "success");
  // What was asked, as received.
  json withWatermark = {{"model", "sora-2"}, {"prompt", "x"}, {"images", json::array()}, {"watermark", false}};
  created(withWatermark);
  EXPECT_EQ(sim.relay().jobs().back().request, withWatermark);
}

TEST_F(RelaySimTest, StaysProcessingForAWhileWhenToldTo) {
  // processingTime holds the job in processing even with zero processing polls, until 400 ms after
  // the create.
  sim.relay().setOptions({.processingPolls = 0, .processingTime = std::chrono::milliseconds(400)});
  const std::string id = created(body("x", json::array()));
  EXPECT_EQ(json::parse(query(id).body)["status"], "processing");
  // 450 ms leaves a 50 ms margin past the 400 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(450));
  EXPECT_EQ(json::parse(query(id).body)["status"], "success");
  const std::string never = created(body("x [relay:never]", json::array()));
  // The marker keeps this job processing although the options' finalStatus is still success.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(json::parse(query(never).body)["status"], "processing");
}

}  // namespace
}  // namespace tavrin

// The generic-service simulator over real sockets: every answer form of the webhook image
// endpoint as a client reads it, how a form is chosen, what the endpoint records, and the job
// service's pictures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "core/base/base64.h"
#include "core/net/http_client.h"
#include "core/media/picture_decoder.h"
#include "tools/sim/clip_facts.h"
#include "tools/sim/generic_services.h"
#include "tools/sim/sim_form.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::ServiceSim;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A plain GET with a 20-second limit. A transfer that fails surfaces as TransferError from
// HttpClient::send, as the drop and hang test shows through sendForm.
HttpResponse fetch(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(20);
  return HttpClient::send(request);
}

// Serialises `body` with dump() and posts it. The tests use it both for the control route
// /__sim/set, whose reply status and body they check, and for creating jobs.
HttpResponse postJson(const std::string& url, const json& body) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  request.body = body.dump();
  request.headers.emplace_back("Content-Type", "application/json");
  request.timeout = std::chrono::seconds(20);
  return HttpClient::send(request);
}

// The form the image client sends: text, the sampling values as decimal text and the pictures
// as bare Base64.
HttpResponse sendForm(const std::string& url, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                      const std::string& authorization = {}, bool withText = true) {
  HttpRequest request;
  request.method = "POST";
  request.url = url;
  Multipart form;
  // Leaving out the text field is how the record test draws the endpoint's 400 refusal.
  if (withText) form.addText("text", "雨夜，街角的咖啡馆");
  form.addText("seed", "42");
  form.addText("steps", "10");
  form.addText("denoise", "1");
  // An 8 × 8 picture in Base64 with no data: prefix. The record test decodes the stored field back
  // and checks that it is still a PNG.
  form.addText("characterBase64", base64Encode(sim::servedPicture("character.png", 8, 8)));
  request.multipart = form;
  // When empty, no header is sent at all, which the endpoint records as an empty authorization.
  if (!authorization.empty()) request.headers.emplace_back("Authorization", authorization);
  request.timeout = timeout;
  return HttpClient::send(request);
}

// Judges the bytes themselves, not the Content-Type header, so an HTML page or JSON body labelled
// as a picture still fails.
bool isPng(const std::string& bytes) { return sim::sniffPictureType(bytes) == "image/png"; }

// The first text starting with "http", depth first.
std::string firstAddress(const json& value) {
  // A string counts only if it starts with http. Objects and arrays are walked in nlohmann::json's
  // iteration order, each member searched fully before the next, so an address deep in an early
  // member beats a shallow one in a later member.
  if (value.is_string()) return value.get<std::string>().starts_with("http") ? value.get<std::string>() : "";
  if (value.is_structured())
    for (const auto& item : value)
      if (auto found = firstAddress(item); !found.empty()) return found;
  return "";
}

// Each test gets a fresh, started simulator, so the request log starts empty, the options start at
// their defaults, and indexes such as requests()[1] count only that test's requests.
class ServiceSimTest : public ::testing::Test {
 protected:
  void SetUp() override { sim.start(); }
  ServiceSim sim;
};

// Each form: what its answer looks like, and where in it the picture is (empty: none). The
// picture found must be the one the endpoint says it offered last, a real PNG.
TEST_F(ServiceSimTest, EveryAnswerFormReadsAsAClientExpects) {
  using Finder = std::function<std::string(const HttpResponse&)>;
  // Turns a picker over parsed JSON into a Finder. json::parse throws on a body that is not JSON,
  // and get<std::string> throws when the picked value is not text, so either failure shows up as
  // an exception in that case.
  auto fromJson = [](std::function<json(const json&)> pick) -> Finder {
    return [pick](const HttpResponse& r) { return pick(json::parse(r.body)).get<std::string>(); };
  };
  struct Case {
    std::string form;
    std::string contentType;  // a part of it
    Finder picture;           // the picture's address or data: text; unset when there is none
  };
  // One row per answer form. contentType is matched as a substring, and an empty one means no
  // Content-Type header at all. An empty Finder marks the forms that must offer no picture.
  const std::vector<Case> cases = {
      {"output", "application/json", fromJson([](const json& j) { return j["output"].back(); })},
      {"output-one", "application/json", fromJson([](const json& j) { return j["output"][0]; })},
      {"list", "application/json", fromJson([](const json& j) { return j.back(); })},
      {"list-url", "application/json", fromJson([](const json& j) { return j.back()["url"]; })},
      {"list-image", "application/json", fromJson([](const json& j) { return j.back()["image"]; })},
      {"url", "application/json", fromJson([](const json& j) { return j["url"]; })},
      {"image", "application/json", fromJson([](const json& j) { return j["image"]; })},
      {"data-url", "application/json", fromJson([](const json& j) { return j["image"]; })},
      {"data", "application/json", fromJson([](const json& j) { return j["data"][0]["url"]; })},
      {"nested", "application/json", [](const HttpResponse& r) { return firstAddress(json::parse(r.body)); }},
      {"http-text", "application/json",
       [](const HttpResponse& r) {
         // This form sends the bare address as text while the Content-Type still names JSON, so
         // the body must fail to parse. The spaces and newlines around the address are then
         // trimmed, leaving only the address.
         EXPECT_TRUE(json::parse(r.body, nullptr, false).is_discarded());
         std::string text = r.body;
         // On an all-blank body, find_first_not_of gives npos and the whole string is erased.
         // find_last_not_of then gives npos, and npos + 1 wraps to 0, so the second erase does
         // nothing.
         text.erase(0, text.find_first_not_of(" \n"));
         text.erase(text.find_last_not_of(" \n") + 1);
         return text;
       }},
      {"bytes", "image/png", [](const HttpResponse& r) { return "bytes:" + r.body; }},
      {"not-picture-url", "application/json", fromJson([](const json& j) { return j["url"]; })},
      {"unknown", "application/json", {}},
      {"invalid-json", "application/json", {}},
      {"html", "text/html", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    // Each form has its own path, and the requestId query lets the record be matched to this
    // request.
    const HttpResponse r = sendForm(sim.webhookUrl() + "/" + c.form + "?requestId=r-" + c.form);
    EXPECT_EQ(r.status, 200);
    if (c.contentType.empty()) EXPECT_EQ(r.contentType(), "");
    else EXPECT_THAT(r.contentType(), HasSubstr(c.contentType));
    // Requests run one at a time, so the last record is the one just sent.
    const sim::WebhookRequest seen = sim.webhook().requests().back();
    EXPECT_EQ(seen.answeredWith, c.form);
    EXPECT_EQ(seen.query.at("requestId"), "r-" + c.form);
    // Forms without a picture must offer nothing and carry no PNG. Apart from invalid-json, their
    // bodies must also hold no http text anywhere.
    if (!c.picture) {
      EXPECT_TRUE(seen.offered.empty());
      EXPECT_FALSE(isPng(r.body));
      if (c.form != "invalid-json") {
        EXPECT_EQ(r.body.find("http"), std::string::npos);
      }
      continue;
    }
    ASSERT_FALSE(seen.offered.empty());
    // The Finder runs first, and the last offered address is fetched separately so the two can be
    // compared.
    const std::string found = c.picture(r);
    const HttpResponse offered = fetch(seen.offered.back());
    EXPECT_EQ(offered.status, 200);
    // not-picture-url offers an address that answers 200 with an HTML page, so a client has to
    // look at the content, not only the status.
    if (c.form == "not-picture-url") {
      EXPECT_EQ(found, seen.offered.back());
      EXPECT_THAT(offered.contentType(), HasSubstr("text/html"));
      EXPECT_FALSE(isPng(offered.body));
      continue;
    }
    // A found value can match the offer in three ways. Raw bytes must equal the fetched PNG, a
    // data URL must decode to the same bytes once its 22-character prefix is cut off, and anything
    // else must be the offered address itself.
    ASSERT_TRUE(isPng(offered.body));
    if (found.starts_with("bytes:")) {
      EXPECT_EQ(found.substr(6), offered.body);
    } else if (found.starts_with("data:image/png;base64,")) {
      EXPECT_EQ(base64Decode(found.substr(22)), offered.body);
    } else {
      EXPECT_EQ(found, seen.offered.back());
    }
  }
}

// Two requests go to /output. The first offers two pictures with different bytes, and the second
// request's last offer differs from the first's in both address and bytes.
TEST_F(ServiceSimTest, ListFormsOfferTwoDifferentPicturesAndEachRequestNewOnes) {
  sendForm(sim.webhookUrl() + "/output");
  sendForm(sim.webhookUrl() + "/output");
  const auto seen = sim.webhook().requests();
  ASSERT_EQ(seen.size(), 2u);
  ASSERT_EQ(seen[0].offered.size(), 2u);
  EXPECT_NE(fetch(seen[0].offered[0]).body, fetch(seen[0].offered[1]).body);
  EXPECT_NE(seen[0].offered[1], seen[1].offered[1]);
  EXPECT_NE(fetch(seen[0].offered[1]).body, fetch(seen[1].offered[1]).body);
}

// The broken body is over 100 bytes and opens with a brace, so it looks like JSON at first sight,
// while an error message quoting only its start cannot show all of it.
TEST_F(ServiceSimTest, BrokenJsonIsLongerThanWhatAnErrorMessageQuotes) {
  const HttpResponse r = sendForm(sim.webhookUrl() + "/invalid-json");
  EXPECT_GT(r.body.size(), 100u);
  EXPECT_THAT(r.body, StartsWith("{"));
  EXPECT_TRUE(json::parse(r.body, nullptr, false).is_discarded());
}

// status_url also starts with http but sits higher in the tree and comes later in iteration, so
// only a breadth-first search would return it. With no url, image or output key, readers that look
// only at those names find nothing.
TEST_F(ServiceSimTest, NestedAddressComesFirstDepthFirstButNotBreadthFirst) {
  const json answer = json::parse(sendForm(sim.webhookUrl() + "/nested").body);
  EXPECT_EQ(firstAddress(answer), sim.webhook().requests().back().offered.at(0));
  EXPECT_THAT(answer["status_url"].get<std::string>(), StartsWith("http"));  // shallower, later
  EXPECT_FALSE(answer.contains("url") || answer.contains("image") || answer.contains("output"));
}

// The status can be chosen in three ways: /error alone gives 500, a status-NNN path segment
// overrides it, and the control route can make error the default answer, with its own errorStatus,
// for the bare address.
TEST_F(ServiceSimTest, ErrorsCarryTheChosenStatus) {
  EXPECT_EQ(sendForm(sim.webhookUrl() + "/error").status, 500);
  EXPECT_EQ(sendForm(sim.webhookUrl() + "/error/status-502").status, 502);
  postJson(sim.baseUrl() + "/__sim/set", {{"webhook", {{"answer", "error"}, {"errorStatus", 429}}}});
  EXPECT_EQ(sendForm(sim.webhookUrl()).status, 429);
}

TEST_F(ServiceSimTest, DroppedAndSlowAnswersEndTheClientsWait) {
  // /drop ends the exchange without an answer, and the next two requests outlast the 150 ms client
  // limit. The final /url request shows the simulator still serves afterwards.
  EXPECT_THROW(sendForm(sim.webhookUrl() + "/drop"), TransferError);
  // Slower than the client waits: the client gives up, the simulator goes on serving.
  EXPECT_THROW(sendForm(sim.webhookUrl() + "/url/slow-2000", std::chrono::milliseconds(150)), TransferError);
  EXPECT_THROW(sendForm(sim.webhookUrl() + "/hang", std::chrono::milliseconds(150)), TransferError);
  EXPECT_EQ(sendForm(sim.webhookUrl() + "/url").status, 200);
  // A hanging answer does not hold up stopping (the test would time out).
  sim.stop();
}

// The control route sets image as the default, with bytes and then list as the next answers. A
// form named in the path is used as it is and does not consume the list, so the three bare
// requests get bytes, list and then the default.
TEST_F(ServiceSimTest, PathChoosesFirstThenTheNextListThenTheDefault) {
  const auto set = postJson(sim.baseUrl() + "/__sim/set",
                            {{"webhook", {{"answer", "image"}, {"next", {"bytes", "list"}}}}});
  ASSERT_EQ(set.status, 200) << set.body;
  sendForm(sim.webhookUrl() + "/url");  // the path wins and leaves the list alone
  sendForm(sim.webhookUrl());
  sendForm(sim.webhookUrl());
  sendForm(sim.webhookUrl());
  std::vector<std::string> forms;
  for (const auto& r : sim.webhook().requests()) forms.push_back(r.answeredWith);
  EXPECT_THAT(forms, ElementsAre("url", "bytes", "list", "image"));
}

// A seed is absent unless chosen, either by a seed-NNN path segment or by the seed option, which
// also applies to other forms such as output.
TEST_F(ServiceSimTest, SeedIsAnsweredWhenChosen) {
  EXPECT_FALSE(json::parse(sendForm(sim.webhookUrl() + "/url").body).contains("seed"));
  EXPECT_EQ(json::parse(sendForm(sim.webhookUrl() + "/url/seed-777").body)["seed"], 777);
  postJson(sim.baseUrl() + "/__sim/set", {{"webhook", {{"seed", 5}}}});
  EXPECT_EQ(json::parse(sendForm(sim.webhookUrl() + "/output").body)["seed"], 5);
}

TEST_F(ServiceSimTest, RecordsTheFormAndRefusesWhatARealEndpointWould) {
  ASSERT_EQ(sendForm(sim.webhookUrl()).status, 200);
  const auto first = sim.webhook().requests().back();
  EXPECT_EQ(first.fields.at("text"), "雨夜，街角的咖啡馆");
  EXPECT_EQ(first.fields.at("seed"), "42");
  EXPECT_EQ(first.fields.at("denoise"), "1");
  EXPECT_TRUE(isPng(base64Decode(first.fields.at("characterBase64"))));
  EXPECT_EQ(first.authorization, "");

  // A missing text field is refused with 400, and an unknown form name with 404.
  EXPECT_EQ(sendForm(sim.webhookUrl(), std::chrono::seconds(20), {}, /*withText=*/false).status, 400);
  EXPECT_EQ(sendForm(sim.webhookUrl() + "/no-such-form").status, 404);

  // Once a key is required, both no header and a Bearer-prefixed header get 401. Only the exact
  // header value passes, and it is recorded as sent.
  postJson(sim.baseUrl() + "/__sim/set", {{"webhook", {{"requiredKey", "sk-hook"}}}});
  EXPECT_EQ(sendForm(sim.webhookUrl()).status, 401);
  EXPECT_EQ(sendForm(sim.webhookUrl(), std::chrono::seconds(20), "Bearer sk-hook").status, 401);
  EXPECT_EQ(sendForm(sim.webhookUrl(), std::chrono::seconds(20), "sk-hook").status, 200);
  EXPECT_EQ(sim.webhook().requests().back().authorization, "sk-hook");

  // Refusals are recorded too, with the status code as answeredWith: record 1 is the 400. Record 2
  // being the first 401 shows that the 404 for the unknown form left no record, and the last
  // record is the default output form.
  const json listed = json::parse(fetch(sim.baseUrl() + "/__sim/requests").body);
  ASSERT_EQ(listed["webhook"].size(), sim.webhook().requests().size());
  EXPECT_EQ(listed["webhook"].back()["answeredWith"], "output");
  EXPECT_EQ(listed["webhook"][1]["answeredWith"], "400");
  EXPECT_EQ(listed["webhook"][2]["answeredWith"], "401");
}

TEST_F(ServiceSimTest, ControlRouteRefusesBadOptionsWithoutChangingAnything) {
  // Each body breaks one rule: an unknown answer, a negative delay, a status outside HTTP's range,
  // an unknown final status, an unknown jobs option beside a valid webhook one, an unknown
  // section, and a body that is not an object.
  for (const json& bad : {json{{"webhook", {{"answer", "nonsense"}}}}, json{{"webhook", {{"slowMs", -1}}}},
                          json{{"webhook", {{"errorStatus", 700}}}}, json{{"jobs", {{"finalStatus", "maybe"}}}},
                          json{{"webhook", {{"answer", "bytes"}}}, {"jobs", {{"nope", 1}}}}, json{{"mail", {}}},
                          json::array()}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_EQ(postJson(sim.baseUrl() + "/__sim/set", bad).status, 400);
  }
  // Nothing was applied, not even the valid webhook part of the mixed body. Posting an empty
  // object changes nothing and returns the current options of both sections.
  EXPECT_EQ(sim.webhook().options().answer, sim::WebhookAnswer::output);
  const json now = json::parse(postJson(sim.baseUrl() + "/__sim/set", json::object()).body);
  EXPECT_EQ(now["webhook"]["answer"], "output");
  EXPECT_EQ(now["jobs"]["finalStatus"], "succeeded");
}

TEST_F(ServiceSimTest, FinishedJobPointsAtARealPicture) {
  const HttpResponse created = postJson(sim.baseUrl() + "/jobs", {{"prompt", "海边"}});
  ASSERT_EQ(created.status, 201);
  const std::string id = json::parse(created.body)["id"];
  // With the default of two running answers, the third poll finishes; ten tries leave room without
  // looping forever.
  json status = json::object();
  for (int i = 0; i < 10 && status.value("status", "") != "succeeded"; ++i)
    status = json::parse(fetch(sim.baseUrl() + "/jobs/" + id).body);
  ASSERT_EQ(status["status"], "succeeded");
  const HttpResponse picture = fetch(status["output"]["url"]);
  EXPECT_EQ(picture.status, 200);
  EXPECT_EQ(picture.contentType(), "image/png");
  // The picture is the one servedPicture makes for that file name at the default 512 × 512.
  EXPECT_EQ(picture.body, sim::servedPicture(id + ".png"));

  // With no running polls, the first poll already reports the chosen final status.
  postJson(sim.baseUrl() + "/__sim/set", {{"jobs", {{"finalStatus", "failed"}, {"pollsUntilDone", 0}}}});
  const std::string failing = json::parse(postJson(sim.baseUrl() + "/jobs", json::object()).body)["id"];
  EXPECT_EQ(json::parse(fetch(sim.baseUrl() + "/jobs/" + failing).body)["status"], "failed");
}

// An API workflow's video job: its clip and cover have the size, rate and length it asked for,
// whichever way its input names them.
TEST_F(ServiceSimTest, FinishedVideoJobPointsAtARealClipAndCover) {
  postJson(sim.baseUrl() + "/__sim/set", {{"jobs", {{"pollsUntilDone", 0}}}});
  struct Case {
    json input;
    int width, height, frames;
    double fps;
  };
  // The first case asks for everything directly. The second wraps project sizes and a 2-second
  // duration in input, giving 2 × 24 = 48 frames at the default rate. The third asks for nothing
  // and gets 1280 × 720 with 120 frames at 24 fps.
  const Case cases[] = {
      {{{"prompt", "雨"}, {"width", 720}, {"height", 1280}, {"frame_count", 49}, {"fps", 16}}, 720, 1280, 49, 16},
      {{{"input", {{"project_width", 1024}, {"project_height", 1024}, {"duration", 2}}}}, 1024, 1024, 48, 24},
      {{{"prompt", "海边"}}, 1280, 720, 120, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.dump());
    const std::string id = json::parse(postJson(sim.baseUrl() + "/jobs", c.input).body)["id"];
    const json status = json::parse(fetch(sim.baseUrl() + "/jobs/" + id).body);
    ASSERT_EQ(status["status"], "succeeded");
    const HttpResponse clip = fetch(status["output"]["video_url"]);
    ASSERT_EQ(clip.status, 200);
    EXPECT_EQ(clip.contentType(), "video/mp4");
    // readClipFacts inspects the MP4 itself, and an empty error means it could read it.
    const sim::ClipFacts facts = sim::readClipFacts(clip.body);
    ASSERT_EQ(facts.error, "");
    EXPECT_EQ(facts.codec, "h264");
    EXPECT_EQ(facts.width, c.width);
    EXPECT_EQ(facts.height, c.height);
    EXPECT_EQ(facts.frames, c.frames);
    EXPECT_NEAR(facts.fps, c.fps, 0.01);
    // The cover is decoded to confirm that it has the clip's size.
    const HttpResponse cover = fetch(status["output"]["cover_url"]);
    EXPECT_EQ(cover.contentType(), "image/png");
    const Picture picture = decodePicture(cover.body);
    EXPECT_EQ(picture.width(), c.width);
    EXPECT_EQ(picture.height(), c.height);
  }
}

TEST_F(ServiceSimTest, FilesAreStablePerNameSizedOnRequestAndOnlyPictures) {
  // The same name gives the same bytes and another name gives other bytes. Without a query the
  // picture is 512 × 512, and width and height in the query set its size.
  const std::string a = fetch(sim.baseUrl() + "/files/a.png").body;
  EXPECT_EQ(fetch(sim.baseUrl() + "/files/a.png").body, a);
  EXPECT_NE(fetch(sim.baseUrl() + "/files/b.png").body, a);
  EXPECT_EQ(a, sim::servedPicture("a.png", 512, 512));
  EXPECT_EQ(fetch(sim.baseUrl() + "/files/a.png?width=1280&height=720").body, sim::servedPicture("a.png", 1280, 720));
  // Each of these must be refused: a non-picture extension, names that are only an extension, a
  // name with a slash, and a name with an escaped slash.
  for (const char* missing : {"/files/a.txt", "/files/.png", "/files/.mp4", "/files/x/a.mp4", "/files/..%2Fa.png"}) {
    SCOPED_TRACE(missing);
    EXPECT_EQ(fetch(sim.baseUrl() + missing).status, 404);
  }
}

}  // namespace
}  // namespace tavrin

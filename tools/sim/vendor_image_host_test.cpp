// The vendor simulator's image host over real sockets: a signed upload is stored and served at
// the address it answers with; unsigned or wrongly signed ones are refused; each failure switch
// fails the way the real host does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/base/clock.h"
#include "core/base/url_codec.h"
#include "core/net/http_client.h"
#include "core/project/vendor_client.h"
#include "tools/sim/job_service.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

using nlohmann::json;
using sim::UploadFailure;
using sim::VendorSim;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The query an upload is signed with: timestamp, nonce and their MD5 with the key.
struct Signing {
  // Defaults to the current time in seconds and a fresh nonce; only the key must be filled in.
  int64_t timestamp = Clock::system().nowMs() / 1000;
  std::string nonce = VendorClient::makeNonce();
  std::string key;
  std::optional<std::string> sign;  // set: sent instead of the right one

  // Only the nonce is percent-encoded; the timestamp and digest are sent as they are.
  std::string query() const {
    return "?timestamp=" + std::to_string(timestamp) + "&nonce=" + percentEncodeComponent(nonce) +
           "&sign=" + sign.value_or(VendorClient::sign(timestamp, nonce, key));
  }
};

// Sends one multipart file part named field, always marked image/png whatever the bytes are; the
// tests expect transport failures to throw TransferError.
HttpResponse hostUpload(const VendorSim& sim, const std::string& query, const std::string& bytes,
                    const std::string& filename = "scene.png", const std::string& field = "image",
                    std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  HttpRequest request;
  request.method = "POST";
  request.url = sim.baseUrl() + "/client/image/upload" + query;
  Multipart form;
  form.addFile(field, bytes, filename, "image/png");
  request.multipart = form;
  request.timeout = timeout;
  return HttpClient::send(request);
}

HttpResponse download(const std::string& url) {
  HttpRequest request;
  request.url = url;
  request.timeout = std::chrono::seconds(20);
  return HttpClient::send(request);
}

class VendorImageHostTest : public ::testing::Test {
 protected:
  void SetUp() override { sim.start(); }
  // The key comes from the simulator's current options, so the digest matches whatever key it is
  // configured with.
  Signing signing() const { return Signing{.key = sim.options().signingKey}; }

  VendorSim sim;
  // Declared after sim, so it is initialised after it.
  const std::string picture = sim::servedPicture("upload.png", 64, 48);
};

TEST_F(VendorImageHostTest, SignedUploadIsServedAtTheAddressItAnswers) {
  const HttpResponse r = hostUpload(sim, signing().query(), picture, "character_1.png");
  ASSERT_EQ(r.status, 200) << r.body;
  const json answer = json::parse(r.body);
  EXPECT_EQ(answer["code"], 200);
  const std::string url = answer["data"]["url"];
  EXPECT_THAT(url, StartsWith("http://127.0.0.1:"));
  EXPECT_THAT(url, HasSubstr("character_1.png"));

  const HttpResponse served = download(url);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.contentType(), "image/png");
  EXPECT_EQ(served.body, picture);

  ASSERT_EQ(sim.uploads().size(), 1u);
  EXPECT_EQ(sim.uploads()[0].filename, "character_1.png");
  EXPECT_EQ(sim.uploads()[0].contentType, "image/png");
  // The control route is reached under the base URL with its last four characters cut; its first
  // uploads entry must carry the answered address.
  EXPECT_EQ(json::parse(download(sim.baseUrl().substr(0, sim.baseUrl().size() - 4) + "/__sim/uploads").body)[0]["url"], url);

  // Two uploads of one name keep both files.
  const std::string second = sim::servedPicture("other.png", 16, 16);
  // The same filename uploaded again must get a different address, with both files still served
  // with their own bytes.
  const std::string url2 = json::parse(hostUpload(sim, signing().query(), second, "character_1.png").body)["data"]["url"];
  EXPECT_NE(url2, url);
  EXPECT_EQ(download(url2).body, second);
  EXPECT_EQ(download(url).body, picture);
}

TEST_F(VendorImageHostTest, RefusesUploadsWithoutAValidSignature) {
  const int64_t now = Clock::system().nowMs() / 1000;
  struct Case {
    const char* what;
    std::string query;
  };
  // Each case starts from a valid signing and spoils one part: the key, a timestamp 600 seconds
  // old, a fixed 32-character digest or a 27-character nonce.
  Signing wrongKey = signing();
  wrongKey.key = std::string(32, 'x');
  Signing stale = signing();
  stale.timestamp = now - 600;
  Signing forged = signing();
  forged.sign = std::string(32, '0');
  Signing longNonce = signing();
  longNonce.nonce = std::string(27, 'a');
  const std::vector<Case> cases = {
      {"no signature", ""},
      {"another key", wrongKey.query()},
      {"ten minutes old", stale.query()},
      {"forged digest", forged.query()},
      {"nonce too long", longNonce.query()},
      {"no nonce", "?timestamp=" + std::to_string(now) + "&sign=" + VendorClient::sign(now, "", signing().key)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpResponse r = hostUpload(sim, c.query, picture);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(json::parse(r.body)["message"], "invalid signature");
  }
  // Every refused case must be counted, and none may be stored.
  EXPECT_EQ(sim.refusedSignatures(), static_cast<int>(cases.size()));
  EXPECT_TRUE(sim.uploads().empty());
}

TEST_F(VendorImageHostTest, RefusesWhatIsNotAPicture) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string field;
  };
  // A page, an empty file and a valid picture sent under the field "file" instead of "image" must
  // all get 422.
  for (const Case& c : {Case{"a page", "<html>not a picture</html>", "image"},
                        Case{"an empty file", "", "image"},
                        Case{"another field", picture, "file"}}) {
    SCOPED_TRACE(c.what);
    const HttpResponse r = hostUpload(sim, signing().query(), c.bytes, "x.png", c.field);
    EXPECT_EQ(r.status, 422);
    EXPECT_EQ(json::parse(r.body)["code"], 422);
  }
  EXPECT_TRUE(sim.uploads().empty());
}

TEST_F(VendorImageHostTest, StoredNamesStayInsideTheUploadFolder) {
  // A filename with parent-directory parts must still be stored under the upload folder.
  const std::string url =
      json::parse(hostUpload(sim, signing().query(), picture, "../../etc/passwd.png").body)["data"]["url"];
  EXPECT_THAT(url, HasSubstr("/uploads/"));
  // No "/.." may appear after the "/uploads/" part of the address.
  EXPECT_EQ(url.find("/..", url.find("/uploads/")), std::string::npos);
  EXPECT_EQ(download(url).body, picture);
}

// Each switch: the status and what the body says; nothing is stored.
TEST_F(VendorImageHostTest, FailureSwitchesFailAsTheRealHostDoes) {
  struct Case {
    UploadFailure fail;
    int status;
    std::string body;  // a part of it
  };
  const std::vector<Case> cases = {
      {UploadFailure::unauthorized, 401, "Unauthenticated."},
      {UploadFailure::tooLarge, 413, "413 Request Entity Too Large"},
      {UploadFailure::status500, 500, "Server Error"},
      {UploadFailure::code500, 200, R"("code":500)"},
      {UploadFailure::noUrl, 200, R"("data":{})"},
  };
  // Each switch is set in turn, and only a piece of the body is checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(sim::uploadFailureName(c.fail));
    sim.updateOptions([&](auto& o) { o.uploadFail = c.fail; });
    const HttpResponse r = hostUpload(sim, signing().query(), picture);
    EXPECT_EQ(r.status, c.status);
    EXPECT_THAT(r.body, HasSubstr(c.body));
  }
  // The drop switch gives no answer at all, so the client throws.
  sim.updateOptions([](auto& o) { o.uploadFail = UploadFailure::drop; });
  EXPECT_THROW(hostUpload(sim, signing().query(), picture), TransferError);
  EXPECT_TRUE(sim.uploads().empty());
}

TEST_F(VendorImageHostTest, BodiesOverTheLimitGetTheFrontServersPage) {
  // The limit equals the picture's size, so the multipart framing alone pushes the body over it.
  sim.updateOptions([&](auto& o) { o.maxUploadBytes = picture.size(); });  // the form adds more
  const HttpResponse r = hostUpload(sim, signing().query(), picture);
  EXPECT_EQ(r.status, 413);
  EXPECT_THAT(r.contentType(), HasSubstr("text/html"));
  EXPECT_TRUE(sim.uploads().empty());
}

TEST_F(VendorImageHostTest, SlowAnswersOutlastAShortWaitAndTheSwitchesAreSetByRoute) {
  HttpRequest set;
  set.method = "POST";
  set.url = sim.baseUrl().substr(0, sim.baseUrl().size() - 4) + "/__sim/set";
  set.headers.emplace_back("Content-Type", "application/json");
  // A 2000 ms slow answer against a 150 ms client timeout must make the client throw.
  set.body = json{{"uploadSlowMs", 2000}}.dump();
  set.timeout = std::chrono::seconds(20);
  ASSERT_EQ(HttpClient::send(set).status, 200);
  EXPECT_THROW(hostUpload(sim, signing().query(), picture, "scene.png", "image", std::chrono::milliseconds(150)),
               TransferError);

  set.body = json{{"uploadSlowMs", 0}, {"uploadFail", "413"}}.dump();
  // The control route answers with the resulting options as JSON.
  const json options = json::parse(HttpClient::send(set).body);
  EXPECT_EQ(options["uploadFail"], "413");
  EXPECT_EQ(hostUpload(sim, signing().query(), picture).status, 413);

  set.body = json{{"uploadFail", "sometimes"}}.dump();
  // An unknown switch value is refused with 400.
  EXPECT_EQ(HttpClient::send(set).status, 400);
}

TEST_F(VendorImageHostTest, TheSharedFailureSwitchCoversUploadsToo) {
  // The shared failure switch alone, with no upload switch set, must also fail uploads with code
  // 500 inside a 200 answer.
  sim.updateOptions([](auto& o) { o.fail = sim::VendorFailure::code500; });
  const HttpResponse r = hostUpload(sim, signing().query(), picture);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(json::parse(r.body)["code"], 500);
  EXPECT_TRUE(sim.uploads().empty());
}

}  // namespace
}  // namespace tavrin

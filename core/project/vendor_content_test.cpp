/*
 * Tests the vendor content calls against the simulated vendor service, started for each fixture
 * test and reached through a VendorClient signed with the build's key. They cover what each fetch
 * returns and how count and order reach the article query. They also cover which answers
 * homeArticleColumns accepts, how each simulated failure surfaces as Error, that a wrong key is
 * refused, and how /__sim/set changes the running simulator.
 */
#include "core/project/vendor_content.h"
#include "core/base/base64.h"

#include <gtest/gtest.h>


#include "core/base/build_settings.h"
#include "core/base/error.h"
#include "core/net/http_client.h"
#include "core/project/vendor_client.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

using json = nlohmann::json;

// Collects a column's article ids in their order; the column is expected to hold an `articles`
// array.
std::vector<int> ids(const json& column) {
  std::vector<int> out;
  for (const auto& a : column["articles"]) out.push_back(a["id"].get<int>());
  return out;
}

class VendorContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vendor.start();
    // Built after start() so the client takes the base URL of the running simulator.
    client = VendorClient(vendor.baseUrl(), build::vendorSigningKey());
  }
  void TearDown() override { vendor.stop(); }
  // A raw, unsigned POST straight to the simulator's port, bypassing VendorClient, used for the
  // /__sim endpoints.
  HttpResponse post(const std::string& path, const json& body) {
    HttpRequest r;
    r.method = "POST";
    r.url = "http://127.0.0.1:" + std::to_string(vendor.port()) + path;
    r.body = body.dump();
    return HttpClient::send(r);
  }

  sim::VendorSim vendor;
  VendorClient client;
};

TEST_F(VendorContentTest, BannersAndAnnouncementsArrive) {
  const json banners = fetchBanners(client);
  ASSERT_EQ(banners.size(), 2u);
  // The demo's pictures travel as data: addresses, which the interface may show.
  const std::string image = banners[0]["image"];
  const std::string prefix = "data:image/png;base64,";
  ASSERT_TRUE(image.starts_with(prefix));
  EXPECT_TRUE(base64Decode(image.substr(prefix.size())).starts_with("\x89PNG\r\n\x1a\n"));

  const json announcements = fetchAnnouncements(client);
  ASSERT_EQ(announcements.size(), 1u);
  EXPECT_EQ(announcements[0]["title"], "系统公告");
  EXPECT_TRUE(announcements[0].contains("content"));
  EXPECT_TRUE(announcements[0].contains("link_url"));
}

TEST_F(VendorContentTest, HomeArticlesHonourCountAndOrder) {
  const json defaults = fetchHomeArticles(client).value();
  EXPECT_EQ(defaults["left"]["category_name"], "新手教程");
  // With the defaults (limit 5, sort desc) the left column gives its five highest ids from 6 down,
  // and the right column holds only two articles.
  EXPECT_EQ(ids(defaults["left"]), (std::vector<int>{6, 5, 4, 3, 2}));
  EXPECT_EQ(ids(defaults["right"]), (std::vector<int>{22, 21}));

  const json settingsBox = fetchHomeArticles(client, 8, "asc").value();
  // Limit 8 exceeds the left column's six articles, so all six come back, in rising order under
  // asc.
  EXPECT_EQ(ids(settingsBox["left"]), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  // The order stays one query value whatever it holds.
  const json smuggled = fetchHomeArticles(client, 1, "asc&limit=50").value();
  // Only one article comes back, so the `&limit=50` did not become a second parameter, and it is 6
  // rather than asc's first id 1, so the whole text was not read as asc.
  EXPECT_EQ(ids(smuggled["left"]), (std::vector<int>{6}));
}

TEST(HomeArticleColumns, OnlyCode200WithColumnsHasAnythingToShow) {
  const json columns = {{"left", {{"category_name", "新手教程"}, {"articles", json::array()}}}};
  // Only an object with a numeric code of 200 (200.0 included) and an object `data` yields that
  // data, even when the data is an empty object.
  const std::vector<std::pair<json, std::optional<json>>> cases = {
      {{{"code", 200}, {"data", columns}}, columns},
      {{{"code", 200.0}, {"data", json::object()}}, json::object()},
      // Codes the vendor client lets through as success, but not what the box shows.
      {{{"code", 0}, {"data", columns}}, std::nullopt},
      {{{"code", 201}, {"data", columns}}, std::nullopt},
      {{{"code", "200"}, {"data", columns}}, std::nullopt},
      {{{"data", columns}}, std::nullopt},
      {{{"code", 200}, {"data", json::array()}}, std::nullopt},
      {{{"code", 200}}, std::nullopt},
      {json::array(), std::nullopt},
  };
  for (const auto& [answer, expected] : cases) EXPECT_EQ(homeArticleColumns(answer), expected) << answer.dump();
}

TEST_F(VendorContentTest, FailuresAreErrorsWithTheServicesText) {
  struct Case {
    sim::VendorFailure fail;
    std::string error;  // empty: any text
  };
  // An empty expected text accepts any message, since the dropped connection's text is not fixed
  // here.
  for (const auto& c : std::vector<Case>{{sim::VendorFailure::unauthorized, "Unauthorized"},
                                         {sim::VendorFailure::code500, "服务维护中"},
                                         {sim::VendorFailure::nonJson, "Invalid JSON response: <html><body>502 Bad Gateway</body></html>..."},
                                         {sim::VendorFailure::drop, ""}}) {
    SCOPED_TRACE(sim::vendorFailureName(c.fail));
    // The failure is set on the running simulator, so it holds for all three calls of the inner
    // loop.
    vendor.updateOptions([&](sim::VendorSimOptions& o) { o.fail = c.fail; });
    // The unary + turns each captureless lambda into a plain function pointer, so the three share
    // one type in the initializer list.
    for (auto call : {+[](const VendorClient& v) { fetchBanners(v); },
                      +[](const VendorClient& v) { fetchAnnouncements(v); },
                      +[](const VendorClient& v) { fetchHomeArticles(v); }}) {
      try {
        call(client);
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        if (!c.error.empty()) {
          EXPECT_EQ(std::string(e.what()), c.error);
        }
      }
    }
  }
}

TEST_F(VendorContentTest, UnsignedRequestsAreRefused) {
  // A key other than the build's signs the request wrongly; the simulator counts exactly this one
  // refusal.
  VendorClient wrongKey(vendor.baseUrl(), std::string(32, 'x'));
  EXPECT_THROW(fetchBanners(wrongKey), Error);
  EXPECT_EQ(vendor.refusedSignatures(), 1);
}

TEST_F(VendorContentTest, BrowserTestsChangeTheSimulatorWhileItRuns) {
  // failMessage sets the text of the code500 answer, which the thrown Error then carries as
  // what().
  const HttpResponse set = post("/__sim/set", {{"fail", "code500"}, {"failMessage", "维护中"}});
  EXPECT_EQ(set.status, 200);
  try {
    fetchBanners(client);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "维护中");
  }
  // An unknown failure name and an unknown option are both answered with 400.
  EXPECT_EQ(post("/__sim/set", {{"fail", "sometimes"}}).status, 400);
  EXPECT_EQ(post("/__sim/set", {{"colour", "red"}}).status, 400);

  const json banners = json::array({{{"image", "https://cdn.example/b.png"}, {"link", "https://x"}}});
  // reset returns the options to their defaults (the failure back to none, as the last check
  // shows) while the same request installs banners that fetchBanners returns unchanged.
  EXPECT_EQ(post("/__sim/set", {{"reset", true}, {"banners", banners}}).status, 200);
  EXPECT_EQ(fetchBanners(client), banners);
  EXPECT_EQ(vendor.options().fail, sim::VendorFailure::none);
}

}  // namespace
}  // namespace tavrin

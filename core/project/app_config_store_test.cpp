/*
 * Tests branding extraction and the store's fetch against a simulated vendor service that is
 * started and stopped around each test. Fetches run on a job pool while the test drives the loop
 * by hand until isLoading clears. The failure cases restore an older config first and expect the
 * default branding laid over it, with the old website kept. The last test destroys a store while
 * its fetch may still be running.
 */
#include "core/project/app_config_store.h"

#include <gtest/gtest.h>

#include "core/base/build_settings.h"
#include "core/base/job_pool.h"
#include "core/base/log.h"
#include "core/base/manual_scheduler.h"
#include "core/testsupport/log_capture.h"
#include "core/testsupport/store_mirror.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/vendor_service.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

using test::logged;

// Each case gives an answer and the expected app_logo and window_icon; empty text and null count
// as not given.
TEST(BrandingFromAnswerTest, LogoAndIconFallBackOnEachOther) {
  struct Case {
    json answer;
    std::string logo, icon;
  };
  const std::vector<Case> cases = {
      {{{"window_icon_url", "https://cdn/icon.png"}}, "https://cdn/icon.png", "https://cdn/icon.png"},
      {{{"app_logo", "https://cdn/logo.png"}}, "https://cdn/logo.png", "https://cdn/logo.png"},
      {{{"app_logo", "https://cdn/logo.png"}, {"window_icon_url", "https://cdn/icon.png"}},
       "https://cdn/logo.png", "https://cdn/icon.png"},
      {json::object(), "/logo.png", "/logo.png"},
      {{{"app_logo", ""}, {"window_icon_url", nullptr}}, "/logo.png", "/logo.png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    const json b = brandingFromAnswer(c.answer);
    EXPECT_EQ(b["app_logo"], c.logo);
    EXPECT_EQ(b["window_icon"], c.icon);
  }
  // Members outside the three copied ones, such as code, are dropped. The website is copied
  // without a scheme being added, because only applyBranding adds one.
  const json full = brandingFromAnswer({{"app_name", "X"}, {"theme_color", "#123"},
                                        {"official_website_url", "x.cn"}, {"code", 200}});
  EXPECT_EQ(full["app_name"], "X");
  EXPECT_EQ(full["theme_color"], "#123");
  EXPECT_EQ(full["official_website_url"], "x.cn");
  EXPECT_FALSE(full.contains("code"));
  EXPECT_FALSE(brandingFromAnswer(json::object()).contains("app_name"));
}

class AppConfigStoreTest : public ::testing::Test {
 protected:
  // Clears the captured log lines, so logged() sees only this test's messages.
  void SetUp() override {
    log::clearRecent();
    vendor.start();
  }
  void TearDown() override { vendor.stop(); }

  // Binds a mirror that checks every patch against the store's snapshot.
  void mirrorPatches(AppConfigStore& store) {
    test::followPatches(store, mirror);
  }
  void fetch(AppConfigStore& store) {
    // fetch expects isLoading to be set at once, then runs the loop until the posted result clears
    // it.
    store.fetchConfig(jobs, loop);
    EXPECT_TRUE(store.isLoading());
    ASSERT_TRUE(test::waitUntil([&] {
      // Each check runs the loop's pending tasks, where the job posts finishFetch, before testing
      // isLoading.
      loop.runPending();
      return !store.isLoading();
    }));
  }

  sim::VendorSim vendor;
  ManualScheduler loop;
  JobPool jobs{2};
  json mirror;
};

TEST_F(AppConfigStoreTest, StartsWithTheBuiltInBranding) {
  // The branding set by the constructor, before any fetch.
  AppConfigStore store(VendorClient(vendor.baseUrl(), build::vendorSigningKey()));
  EXPECT_EQ(store.snapshot(), (json{{"config",
                                     {{"app_name", "Tavrin"},
                                      {"app_logo", "/logo.png"},
                                      {"window_icon", "/logo.png"},
                                      {"official_website_url", build::officialWebsite()}}},
                                    {"isLoading", false}}));
}

TEST_F(AppConfigStoreTest, FetchedBrandingIsLaidOverTheConfigAndAnnounced) {
  vendor.updateOptions([](sim::VendorSimOptions& o) {
    o.windowIconUrl = "https://cdn.example/icon.png";
    o.officialWebsiteUrl = "demo.tavrin.example";
    o.themeColor = "#ff6600";
  });
  AppConfigStore store(VendorClient(vendor.baseUrl(), build::vendorSigningKey()));
  mirrorPatches(store);
  std::vector<json> announced;
  store.onConfigChanged = [&](const json& c) { announced.push_back(c); };
  fetch(store);
  const json& c = store.config();
  EXPECT_EQ(c["app_name"], "Tavrin 演示");
  EXPECT_EQ(c["app_logo"], "https://cdn.example/icon.png");
  EXPECT_EQ(c["window_icon"], "https://cdn.example/icon.png");
  EXPECT_EQ(c["theme_color"], "#ff6600");
  EXPECT_EQ(c["official_website_url"], "https://demo.tavrin.example");
  // One fetch gives exactly one announcement, carrying the final config.
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0], c);
}

TEST_F(AppConfigStoreTest, AFailedFetchUsesTheDefaultBrandingAndKeepsTheWebsite) {
  struct Case {
    std::string name;
    sim::VendorFailure fail;
    std::chrono::milliseconds slow;
  };
  const std::vector<Case> cases = {
      {"connection dropped", sim::VendorFailure::drop, 0ms},
      {"401", sim::VendorFailure::unauthorized, 0ms},
      {"not JSON", sim::VendorFailure::nonJson, 0ms},
      {"code 500", sim::VendorFailure::code500, 0ms},
      // Longer than the client's limit below; the simulator wakes when it stops.
      {"too slow", sim::VendorFailure::none, 60000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::clearRecent();
    vendor.updateOptions([&](sim::VendorSimOptions& o) {
      o.fail = c.fail;
      o.slow = c.slow;
    });
    // The third argument is the client's 300 ms limit, so the 60 s delay in the slow case fails
    // the request.
    AppConfigStore store(VendorClient(vendor.baseUrl(), build::vendorSigningKey(), 300ms));
    // A restored old config shows what the default branding overwrites and what it leaves in
    // place.
    json restored = store.snapshot();
    restored["config"] = {{"app_name", "旧名字"},
                          {"app_logo", "https://old/logo.png"},
                          {"window_icon", "https://old/icon.png"},
                          {"official_website_url", "https://old.example"}};
    store.applyRestored(restored);
    mirrorPatches(store);
    fetch(store);
    EXPECT_TRUE(logged("Failed to fetch tenant config, using default"));
    // The default branding replaces the name, logo and icon but has no website, so the restored
    // address stays.
    EXPECT_EQ(store.config(), (json{{"app_name", "Tavrin"},
                                   {"app_logo", "/logo.png"},
                                   {"window_icon", "/logo.png"},
                                   {"official_website_url", "https://old.example"}}));
  }
  // Clears the delay that the last case left in the simulator's options.
  vendor.updateOptions([](sim::VendorSimOptions& o) { o.slow = 0ms; });
}

TEST_F(AppConfigStoreTest, TheServicesMessageIsTheErrorOfACode500Answer) {
  vendor.updateOptions([](sim::VendorSimOptions& o) {
    o.fail = sim::VendorFailure::code500;
    // The message of the service's code-500 answer must reach the logged text.
    o.failMessage = "租户不存在";
  });
  AppConfigStore store(VendorClient(vendor.baseUrl(), build::vendorSigningKey()));
  fetch(store);
  EXPECT_TRUE(logged("Failed to fetch tenant config, using default: 租户不存在"));
}

TEST_F(AppConfigStoreTest, TheWebsiteIsTheNewAddressElseTheOldElseTheBuildsWithAScheme) {
  struct Case {
    json branding;
    json old;  // null: the member is absent
    std::string expected;
  };
  // New address without a scheme, an http address kept as it is, the old address used when none is
  // sent, and an empty new address with no old one giving the build's address.
  const std::vector<Case> cases = {
      {{{"official_website_url", "tavrin.example"}}, "https://old.example", "https://tavrin.example"},
      {{{"official_website_url", "http://plain.example"}}, nullptr, "http://plain.example"},
      {json::object(), "old.example", "https://old.example"},
      {{{"official_website_url", ""}}, nullptr, build::officialWebsite()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branding.dump());
    AppConfigStore store(VendorClient(vendor.baseUrl(), build::vendorSigningKey()));
    json restored = store.snapshot();
    // A null old value means the restored config has no website member at all.
    if (c.old.is_null()) restored["config"].erase("official_website_url");
    else restored["config"]["official_website_url"] = c.old;
    store.applyRestored(restored);
    mirrorPatches(store);
    // applyBranding is called directly, without a fetch.
    store.applyBranding(c.branding);
    EXPECT_EQ(store.config()["official_website_url"], c.expected);
  }
}

TEST_F(AppConfigStoreTest, RestoringKeepsTheStoredConfigButNoStaleLoading) {
  AppConfigStore store(VendorClient(vendor.baseUrl(), build::vendorSigningKey()));
  // isLoading true in the restored state is ignored, and the unknown "extra" member is kept.
  store.applyRestored({{"config", {{"app_name", "已保存"}, {"extra", 1}}}, {"isLoading", true}});
  EXPECT_EQ(store.config()["app_name"], "已保存");
  EXPECT_EQ(store.config()["extra"], 1);
  EXPECT_FALSE(store.isLoading());
  // A config that is not an object throws, and the earlier config stays.
  EXPECT_THROW(store.applyRestored({{"config", "x"}, {"isLoading", false}}), std::exception);
  EXPECT_EQ(store.config()["app_name"], "已保存");
}

// No assertion: the sanitizers fail it when the late result touches the destroyed store.
TEST_F(AppConfigStoreTest, SanitizerCheckAFetchEndingAfterTheStoreIsGoneIsDropped) {
  {
    AppConfigStore store(VendorClient(vendor.baseUrl(), build::vendorSigningKey()));
    // The store leaves scope while its fetch may still be running on the pool.
    store.fetchConfig(jobs, loop);
  }
  // After join the job has finished and posted its result; running the loop then meets the expired
  // weak pointer.
  jobs.join();
  loop.runPending();  // the posted result finds no store
}

}  // namespace
}  // namespace tavrin

/*
 * Tests the first-paint cache on its own: fingerprints, saving, reloading in a new instance, and a
 * damaged file. It also checks the element placed in index.html's root. The bridge fixture then
 * drives app.saveFirstPaint and checks that the served page shows the saved drawing only while the
 * project store is unchanged.
 */
#include "server/first_paint.h"

#include <gtest/gtest.h>

#include "server/bridge_test_support.h"
#include "server/static_files.h"

namespace tavrin {
namespace {

constexpr const char* kDrawing = "<div class=\"flex\"><div role=\"button\" aria-label=\"短剧\">短剧</div></div>";

TEST(FirstPaintCache, KeepsTheDrawingOfOneStateAcrossRestarts) {
  test::TempDir dir;
  const json state = {{"stories", {{{"id", "p1"}, {"title", "短剧"}}}}};
  const std::string fingerprint = FirstPaintCache::fingerprintOf(state);
  EXPECT_EQ(fingerprint.size(), 64u);
  // A different state gives a different fingerprint.
  EXPECT_NE(fingerprint, FirstPaintCache::fingerprintOf({{"stories", json::array()}}));
  {
    FirstPaintCache cache(dir / "first-paint.json");
    // A fresh file holds nothing yet, so no fingerprint matches.
    EXPECT_EQ(cache.htmlFor(fingerprint), std::nullopt);
    cache.save(fingerprint, kDrawing);
    EXPECT_EQ(cache.htmlFor(fingerprint), kDrawing);
  }  // the writer finishes before it goes
  // A new instance reads what the first one wrote, so the drawing survives a restart.
  FirstPaintCache again(dir / "first-paint.json");
  EXPECT_EQ(again.htmlFor(fingerprint), kDrawing);
  EXPECT_EQ(again.htmlFor(FirstPaintCache::fingerprintOf({{"stories", json::array()}})), std::nullopt);

  // A damaged file only costs the fast first frame.
  test::writeFile(dir / "first-paint.json", "{\"fingerprint\":");
  // A truncated JSON file is swallowed by the constructor and leaves the cache empty.
  EXPECT_EQ(FirstPaintCache(dir / "first-paint.json").htmlFor(fingerprint), std::nullopt);
}

TEST(FirstPaintCache, TheDrawingGoesIntoTheRootInert) {
  const std::string page = "<html><head></head><body><div id=\"root\"></div></body></html>";
  const std::string out = withBootLinks(page, kDrawing);
  EXPECT_NE(out.find("<div id=\"root\"><div data-first-paint inert aria-hidden=\"true\" style=\"display:contents\">" +
                     std::string(kDrawing) + "</div></div>"),
            std::string::npos);
  // An empty drawing produces the same page as no drawing.
  EXPECT_EQ(withBootLinks(page), withBootLinks(page, ""));
}

// Made before the bridge, so the bridge's cache has a folder.
struct PaintFolder {
  // PaintFolder is listed as a base before BridgeFixture, and bases are constructed in declaration
  // order, so the temp folder exists when the cache is built.
  test::TempDir paintDir;
};

class FirstPaintBridge : public ::testing::Test, PaintFolder, public test::BridgeFixture {
 protected:
  FirstPaintBridge() : BridgeFixture(std::make_shared<FirstPaintCache>(paintDir / "first-paint.json")) {}
  // Fetches "/" over HTTP from the running bridge and returns the body.
  std::string page() { return test::send(port(), request(boost::beast::http::verb::get, "/")).body(); }
};

TEST_F(FirstPaintBridge, ThePageShowsTheLastDrawingWhileTheProjectsAreUnchanged) {
  JsonStore& store = addStore("boot-storage", {{"stories", json::array()}});
  test::RpcClient client(*this);
  // Drawn from an older state, too large, or carrying a script: not kept.
  EXPECT_EQ(client.call("app.saveFirstPaint", {{"html", kDrawing}, {"rev", 7}})["result"]["saved"], false);
  EXPECT_EQ(client.call("app.saveFirstPaint", {{"html", std::string(FirstPaintCache::kMaxHtmlBytes + 1, 'a')}, {"rev", 0}})["result"]["saved"],
            false);
  EXPECT_EQ(client.call("app.saveFirstPaint", {{"html", "<div><script>x()</script></div>"}, {"rev", 0}})["result"]["saved"],
            false);
  EXPECT_EQ(page().find("data-first-paint"), std::string::npos);

  // The same drawing with rev 0 is kept and then appears in the page.
  EXPECT_EQ(client.call("app.saveFirstPaint", {{"html", kDrawing}, {"rev", 0}})["result"]["saved"], true);
  EXPECT_NE(page().find(kDrawing), std::string::npos);

  // Once the projects change, the drawing would show something that is no longer so.
  loop.invoke([&] { store.set("stories", json::array({{{"id", "p2"}}})); });
  EXPECT_EQ(page().find("data-first-paint"), std::string::npos);
}

}  // namespace
}  // namespace tavrin

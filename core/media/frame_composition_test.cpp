#include "core/media/frame_composition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "core/base/base64.h"
#include "core/base/error.h"
#include "core/base/job_pool.h"
#include "core/media/picture_decoder.h"
#include "core/media/picture_drawing.h"
#include "core/media/picture_loader.h"
#include "core/media/png_encoder.h"
#include "core/media/test_pictures.h"
#include "core/testsupport/log_capture.h"

namespace tavrin {
namespace {

using test::gradientPicture;
using test::pixelAt;
using test::Rgba;
using test::solidPicture;

int nearestEdge(double v) { return static_cast<int>(std::floor(v + 0.5)); }

// The character layer drawn the plain way: each canvas pixel asks the characters, last first,
// which of their source pixels lies under its centre, and takes the first that is not near-white.
Picture referenceLayer(const std::vector<Picture>& pictures, int width, int height) {
  const size_t n = pictures.size();
  struct Edges {
    int left, top, right, bottom;
  };
  std::vector<Edges> edges;
  for (size_t i = 0; i < n; ++i) {
    const double h = 0.9 * height, w = pictures[i].width() * h / pictures[i].height();
    const double x = static_cast<double>(width) / (n + 1) * (i + 1) - w / 2, y = height - h;
    edges.push_back({nearestEdge(x), nearestEdge(y), nearestEdge(x + w), nearestEdge(y + h)});
  }
  return test::paintedPicture(width, height, 4, [&](int x, int y) {
    for (size_t i = n; i-- > 0;) {
      const Edges& e = edges[i];
      if (x < e.left || x >= e.right || y < e.top || y >= e.bottom) continue;
      const int sx = static_cast<int>((x + 0.5 - e.left) * pictures[i].width() / (e.right - e.left));
      const int sy = static_cast<int>((y + 0.5 - e.top) * pictures[i].height() / (e.bottom - e.top));
      const Rgba c = pixelAt(pictures[i], sx, sy);
      if (c[0] > 240 && c[1] > 240 && c[2] > 240) continue;
      return Rgba{c[0], c[1], c[2], 255};
    }
    return Rgba{0, 0, 0, 0};
  });
}

// The first and last of `count` positions where a pixel matches, or -1, -1.
struct Span {
  int first = -1, last = -1;
  bool operator==(const Span&) const = default;
};

Span spanWhere(int count, const std::function<bool(int)>& matchesAt) {
  Span s;
  for (int i = 0; i < count; ++i)
    if (matchesAt(i)) {
      if (s.first < 0) s.first = i;
      s.last = i;
    }
  return s;
}

// Along row y, and down column x.
Span columnsWhere(const Picture& p, int y, const std::function<bool(Rgba)>& match) {
  return spanWhere(p.width(), [&](int x) { return match(pixelAt(p, x, y)); });
}

Span rowsWhere(const Picture& p, int x, const std::function<bool(Rgba)>& match) {
  return spanWhere(p.height(), [&](int y) { return match(pixelAt(p, x, y)); });
}

bool opaque(Rgba c) { return c[3] == 255; }

TEST(MergeCharactersOnly, NoCharactersGiveAFullyTransparentCanvas) {
  const Picture layer = mergeCharactersOnly({});
  ASSERT_EQ(layer.width(), 1024);
  ASSERT_EQ(layer.height(), 1024);
  ASSERT_TRUE(layer.hasAlpha());
  for (size_t i = 0; i < layer.byteSize(); ++i) ASSERT_EQ(layer.pixels()[i], 0) << i;
  EXPECT_TRUE(test::logged("[mergeCharactersOnly] 无角色，生成透明空白图"));
  // Sent as a picture all the same.
  const Picture sent = decodePicture(encodePng(layer));
  EXPECT_EQ(sent.width(), 1024);
  EXPECT_EQ(pixelAt(sent, 512, 512)[3], 0);
}

TEST(MergeCharactersOnly, ThreeCharactersStandCentredAtQuartersOnTheBottomEdge) {
  // 200 × 1280 pictures drawn 921.6 high are 144 wide: the three do not overlap.
  const std::vector<Picture> chars = {solidPicture(200, 1280, {200, 30, 30, 255}),
                                      solidPicture(200, 1280, {30, 200, 30, 255}),
                                      solidPicture(200, 1280, {30, 30, 200, 255})};
  const Picture layer = mergeCharactersOnly(chars);
  EXPECT_TRUE(test::logged("[mergeCharactersOnly] 开始合并 3 个角色..."));
  EXPECT_TRUE(test::logged("[mergeCharactersOnly] 已应用自动去白底滤镜"));
  for (int i = 0; i < 3; ++i) {
    const int centre = 256 * (i + 1);  // one quarter, one half, three quarters of 1024
    auto isThis = [i](Rgba c) { return opaque(c) && c[i] == 200; };
    // 921.6 high standing on the bottom edge: the top edge 102.4 goes to 102, 922 rows.
    EXPECT_EQ(rowsWhere(layer, centre, isThis), (Span{102, 1023})) << i;
    // 144 wide around the centre.
    EXPECT_EQ(columnsWhere(layer, 600, isThis), (Span{centre - 72, centre + 71})) << i;
  }
  EXPECT_EQ(pixelAt(layer, 256, 101)[3], 0);
  EXPECT_EQ(pixelAt(layer, 100, 600)[3], 0);
}

TEST(MergeCharactersOnly, MatchesAPlainReferenceDrawing) {
  struct Case {
    int count, pictureWidth, pictureHeight, width, height;
  } cases[] = {
      {3, 200, 1280, 1024, 1024},  // apart
      {3, 800, 1280, 1024, 1024},  // overlapping, as characters usually do
      {1, 1000, 500, 512, 512},    // wider than the canvas, cut on both sides
      {2, 333, 301, 640, 360},     // fractional edges everywhere
      {5, 64, 64, 512, 512},       // enlarged
      {1, 1, 1, 64, 64},           // a single pixel, enlarged both ways
  };
  for (const Case& c : cases) {
    std::vector<Picture> chars(c.count, gradientPicture(c.pictureWidth, c.pictureHeight));
    const Picture layer = mergeCharactersOnly(chars, c.width, c.height);
    const Picture reference = referenceLayer(chars, c.width, c.height);
    int worst = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const Rgba got = pixelAt(layer, x, y), want = pixelAt(reference, x, y);
        ASSERT_EQ(got[3], want[3]) << "alpha at " << x << "," << y << " with " << c.count << " of "
                                   << c.pictureWidth << "×" << c.pictureHeight;
        if (want[3] == 0) continue;
        for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(got[k] - want[k]));
      }
    // Smooth pictures: filtering and picking the nearest pixel differ by a step or two.
    EXPECT_LE(worst, 4) << c.count << " of " << c.pictureWidth << "×" << c.pictureHeight;
  }
}

TEST(MergeCharactersOnly, PicturesSmallerThanTheFilterKeepTheirColourAndPlace) {
  // Two and three source pixels: fewer than the filter would reach on either side.
  for (const auto& [w, h] : {std::pair{2, 3}, std::pair{3, 2}, std::pair{1, 7}}) {
    const Picture layer = mergeCharactersOnly({solidPicture(w, h, {10, 120, 230, 255}, 4)}, 64, 64);
    const PixelRect r = snapToPixels(32 - 57.6 * w / h / 2, 6.4, 57.6 * w / h, 57.6);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        const bool inside = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
        ASSERT_EQ(pixelAt(layer, x, y), inside ? (Rgba{10, 120, 230, 255}) : (Rgba{0, 0, 0, 0}))
            << w << "×" << h << " at " << x << "," << y;
      }
  }
}

TEST(MergeCharactersOnly, RemovesWhiteOnlyWhenAllThreeChannelsAreAbove240) {
  const struct {
    Rgba colour;
    bool removed;
  } cases[] = {
      {{241, 241, 241, 255}, true},  {{255, 255, 255, 255}, true},  {{240, 241, 241, 255}, false},
      {{241, 240, 241, 255}, false}, {{241, 241, 240, 255}, false}, {{240, 240, 240, 255}, false},
      {{0, 0, 0, 255}, false},
  };
  for (const auto& c : cases) {
    const Picture layer = mergeCharactersOnly({solidPicture(100, 100, c.colour)});
    const Rgba at = pixelAt(layer, 512, 600);
    if (c.removed) {
      EXPECT_EQ(at[3], 0) << c.colour[0] << "," << c.colour[1] << "," << c.colour[2];
    } else {
      // A flat picture keeps its exact colour through scaling.
      EXPECT_EQ(at, (Rgba{c.colour[0], c.colour[1], c.colour[2], 255}));
    }
  }
}

TEST(MergeCharactersOnly, AWhiteBackgroundDoesNotHideTheCharacterDrawnBefore) {
  // Square pictures drawn 921.6 wide on two centres 341 pixels apart: the second one's white
  // background lies over most of the first character.
  const Picture red = solidPicture(1000, 1000, {200, 20, 20, 255});
  const Picture blueOnWhite = test::paintedPicture(1000, 1000, 3, [](int x, int) {
    return std::abs(x - 500) < 100 ? Rgba{20, 20, 200, 255} : Rgba{255, 255, 255, 255};
  });
  const Picture layer = mergeCharactersOnly({red, blueOnWhite});
  EXPECT_EQ(pixelAt(layer, 400, 600), (Rgba{200, 20, 20, 255}));  // under the white background
  EXPECT_EQ(pixelAt(layer, 683, 600), (Rgba{20, 20, 200, 255}));  // the second character
  EXPECT_EQ(pixelAt(layer, 900, 600)[3], 0);                       // white alone: transparent
}

TEST(MergeCharactersOnly, TransparentPartsOfAPictureStayTransparentAndDoNotTintTheEdges) {
  // Left half invisible red, right half opaque blue.
  const Picture half = test::paintedPicture(400, 400, 4, [](int x, int) {
    return x < 200 ? Rgba{255, 0, 0, 0} : Rgba{0, 0, 255, 255};
  });
  const Picture layer = mergeCharactersOnly({half});
  for (int x = 0; x < 1024; ++x) {
    const Rgba c = pixelAt(layer, x, 600);
    if (c[3] > 0) {
      ASSERT_EQ(c[0], 0) << x;
    }
  }
  EXPECT_EQ(pixelAt(layer, 400, 600)[3], 0);
  EXPECT_EQ(pixelAt(layer, 700, 600), (Rgba{0, 0, 255, 255}));
}

TEST(ComposeLayout, PutsTheLayerCentredEndingAt95PercentOfTheSceneHeight) {
  const Picture scene = solidPicture(1024, 576, {90, 90, 90, 255});
  const Picture layer = solidPicture(1024, 1024, {0, 180, 0, 255}, 4);
  const std::optional<Picture> layout = composeLayout(scene, layer);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->width(), 1024);
  EXPECT_EQ(layout->height(), 576);
  EXPECT_FALSE(layout->hasAlpha());
  // 518.4 square from (252.8, 28.8): whole pixels 253..770 across, 29..546 down.
  auto green = [](Rgba c) { return c[1] == 180; };
  EXPECT_EQ(columnsWhere(*layout, 300, green), (Span{253, 770}));
  EXPECT_EQ(rowsWhere(*layout, 512, green), (Span{29, 546}));
  EXPECT_EQ(pixelAt(*layout, 10, 10), (Rgba{90, 90, 90, 255}));
}

TEST(ComposeLayout, TheSceneShowsThroughTheLayer) {
  const Picture scene = solidPicture(800, 600, {90, 90, 90, 255});
  const Picture layer = mergeCharactersOnly({solidPicture(100, 1000, {200, 20, 20, 255})});
  const std::optional<Picture> layout = composeLayout(scene, layer);
  ASSERT_TRUE(layout);
  EXPECT_EQ(pixelAt(*layout, 400, 350), (Rgba{200, 20, 20, 255}));  // the character
  EXPECT_EQ(pixelAt(*layout, 100, 350), (Rgba{90, 90, 90, 255}));   // around it
}

TEST(ComposeLayout, AMissingPartGivesTheOtherAndAFailureGivesTheScene) {
  const Picture scene = solidPicture(64, 36, {1, 2, 3, 255});
  const Picture layer = solidPicture(64, 64, {4, 5, 6, 255}, 4);
  EXPECT_EQ(composeLayout(std::nullopt, layer)->pixels(), layer.pixels());
  EXPECT_EQ(composeLayout(scene, std::nullopt)->pixels(), scene.pixels());
  EXPECT_FALSE(composeLayout(std::nullopt, std::nullopt));
  // A layer so wide that it cannot be drawn at the scene's height.
  const Picture endless = solidPicture(16000, 1, {4, 5, 6, 255}, 4);
  EXPECT_EQ(composeLayout(scene, endless)->pixels(), scene.pixels());
  EXPECT_TRUE(test::logged("合成场景和角色失败"));
}

TEST(ToPngDataUrl, ScalesWiderPicturesToTheMaximumWidthKeepingProportions) {
  const struct {
    int width, height, maxWidth, wantWidth, wantHeight;
  } cases[] = {
      {2048, 1024, 1024, 1024, 512},
      {3000, 1001, 1024, 1024, 342},  // 341.67 rounds to 342
      {1024, 700, 1024, 1024, 700},   // not wider: as it is
      {800, 1280, 1024, 800, 1280},
      {500, 300, 100, 100, 60},
      {5000, 2, 1024, 1024, 1},       // never thinner than a pixel
  };
  for (const auto& c : cases) {
    const EncodedImage png = toPngDataUrl(gradientPicture(c.width, c.height), c.maxWidth);
    EXPECT_EQ(png.mimeType(), "image/png");
    const Picture back = decodePicture(png.bytes());
    EXPECT_EQ(back.width(), c.wantWidth) << c.width << "×" << c.height;
    EXPECT_EQ(back.height(), c.wantHeight) << c.width << "×" << c.height;
    // The three forms are one picture.
    EXPECT_EQ(png.dataUrl(), "data:image/png;base64," + png.base64());
    EXPECT_EQ(base64Decode(png.base64()), png.bytes());
  }
}

TEST(ToPngDataUrl, ADataAddressComesBackUnchanged) {
  PictureLoader loader(nullptr);
  const std::string wide = "data:image/png;base64," + base64Encode(encodePng(gradientPicture(2000, 10)));
  const EncodedImage same = toPngDataUrl(nlohmann::json(wide), loader);
  EXPECT_EQ(same.dataUrl(), wide);  // not scaled, not re-encoded
  EXPECT_EQ(same.base64(), wide.substr(wide.find(',') + 1));
  EXPECT_EQ(decodePicture(same.bytes()).width(), 2000);
  // Other forms are decoded and scaled.
  const EncodedImage scaled = toPngDataUrl(nlohmann::json(wide.substr(wide.find(',') + 1)), loader);
  EXPECT_EQ(decodePicture(scaled.bytes()).width(), 1024);
}

TEST(ToPngDataUrl, ADataAddressThatIsNotAPictureFails) {
  PictureLoader loader(nullptr);
  const struct {
    std::string address, message;
  } cases[] = {
      {"data:text/html;base64," + base64Encode("<!doctype html><p>Bad gateway</p>"), "Not a picture"},
      {"data:image/png;base64,", "Not a picture: empty data"},
      {"data:image/png;base64,@@@@", "Invalid data URL"},
      {"data:image/png,plain", "Invalid data URL"},
  };
  for (const auto& c : cases) {
    try {
      toPngDataUrl(nlohmann::json(c.address), loader);
      ADD_FAILURE() << c.address << " passed";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(ComposeFramePictures, MakesTheSameFilesAsTheSeparateStepsSideBySide) {
  JobPool pool(2);
  FramePictureRequest request;
  request.characters = {gradientPicture(800, 1280), solidPicture(300, 600, {250, 250, 250, 255}),
                        gradientPicture(90, 400)};
  request.scene = gradientPicture(1280, 720);
  request.eachCharacter = true;
  request.layout = true;
  const FramePictures out = composeFramePictures(request, &pool);

  const Picture layer = mergeCharactersOnly(request.characters);
  const Picture scene = scaledToWidth(*request.scene, 1024);
  EXPECT_EQ(out.characterLayer.bytes(), encodePng(layer));
  ASSERT_TRUE(out.scene);
  EXPECT_EQ(out.scene->bytes(), encodePng(scene));
  ASSERT_TRUE(out.layout);
  EXPECT_EQ(out.layout->bytes(), encodePng(*composeLayout(scene, layer)));
  ASSERT_EQ(out.characters.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(out.characters[i].bytes(), toPngDataUrl(request.characters[i]).bytes());

  // Without a scene there is neither scene nor layout; only what was asked for is made.
  const FramePictures bare = composeFramePictures({.characters = {}}, &pool);
  EXPECT_FALSE(bare.scene);
  EXPECT_FALSE(bare.layout);
  EXPECT_TRUE(bare.characters.empty());
  EXPECT_EQ(decodePicture(bare.characterLayer.bytes()).width(), 1024);
}

}  // namespace
}  // namespace tavrin

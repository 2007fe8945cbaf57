/*
 * Checks decodePicture against pictures written by the project's PNG encoder and by libvips, and
 * against bytes that are not pictures. Round trips must give identical pixels. JPEG and WebP are
 * compared within a small tolerance because those formats lose detail. Grey pictures must come
 * back as colour and JPEG orientation must be applied. The refusal cases pin down each error
 * message's opening words. The size-limit case builds a PNG whose header claims a huge size but
 * whose checksum is still valid.
 */
#include "core/media/picture_decoder.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <vips/vips8>

#include <cstring>
#include <string>

#include "core/base/error.h"
#include "core/media/png_encoder.h"
#include "core/media/test_pictures.h"

namespace tavrin {
namespace {

using test::pixelAt;
using test::Rgba;

// Bytes of a picture in another format, written by libvips from raw pixels.
std::string savedAs(const Picture& p, const char* suffix, vips::VOption* options = nullptr) {
  decodePicture(encodePng(test::solidPicture(1, 1, {0, 0, 0, 255})));  // starts the image library
  // new_from_memory wraps the picture's own pixels as one unsigned byte per channel, so the
  // picture must outlive the image; the const_cast only satisfies the API's non-const pointer.
  vips::VImage image = vips::VImage::new_from_memory(const_cast<uint8_t*>(p.pixels()), p.byteSize(), p.width(),
                                                     p.height(), p.channels(), VIPS_FORMAT_UCHAR);
  void* data = nullptr;
  size_t size = 0;
  image.write_to_buffer(suffix, &data, &size, options);
  std::string bytes(static_cast<const char*>(data), size);
  // write_to_buffer allocates the encoded bytes with GLib, so they are copied into the string
  // first and then released with g_free.
  g_free(data);
  return bytes;
}

// The memcmp over a's byteSize only runs once width, height and channels have matched, so both
// buffers are the same length.
bool samePixels(const Picture& a, const Picture& b) {
  return a.width() == b.width() && a.height() == b.height() && a.channels() == b.channels() &&
         std::memcmp(a.pixels(), b.pixels(), a.byteSize()) == 0;
}

TEST(PictureDecoder, ReadsBackWhatTheEncoderWrote) {
  const Picture pictures[] = {
      test::gradientPicture(37, 23),
      test::paintedPicture(64, 9, 4, [](int x, int y) { return Rgba{x * 4, y * 20, 255 - x, x * 3 % 256}; }),
      test::solidPicture(1, 1, {7, 8, 9, 255}),
  };
  // Every picture goes through each encoder level, and the failing level is printed with the
  // expectation.
  for (const Picture& p : pictures)
    for (int level : {0, 1, 6}) EXPECT_TRUE(samePixels(decodePicture(encodePng(p, level)), p)) << level;
}

TEST(PictureDecoder, ReadsJpegAndWebP) {
  const Picture flat = test::solidPicture(48, 32, {200, 100, 50, 255});
  for (const char* suffix : {".jpg", ".webp"}) {
    const Picture p = decodePicture(savedAs(flat, suffix));
    ASSERT_EQ(p.width(), 48) << suffix;
    ASSERT_EQ(p.height(), 32) << suffix;
    EXPECT_EQ(p.channels(), 3) << suffix;
    const Rgba c = pixelAt(p, 24, 16);
    // The source is one flat colour, so its first three bytes stand for every pixel; 6 allows for
    // lossy JPEG and WebP rounding.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(c[k], flat.pixels()[k], 6) << suffix;
  }
  // WebP with transparency keeps it.
  const Picture clear = test::solidPicture(16, 16, {10, 20, 30, 0}, 4);
  const Picture back =
      decodePicture(savedAs(clear, ".webp", vips::VImage::option()->set("lossless", true)));
  ASSERT_TRUE(back.hasAlpha());
  EXPECT_EQ(pixelAt(back, 3, 3)[3], 0);
}

TEST(PictureDecoder, TurnsGreyPicturesIntoColourOnes) {
  // One channel with value x*20, so column 5 holds 100; greyAlpha adds a second channel of 7 that
  // must come back as alpha.
  const Picture grey = test::paintedPicture(10, 10, 1, [](int x, int) { return Rgba{x * 20, 0, 0, 0}; });
  const Picture greyAlpha = test::paintedPicture(10, 10, 2, [](int x, int) { return Rgba{x * 20, 7, 0, 0}; });
  // Three routes to a grey file: a libvips PNG, the project's own PNG and a JPEG; the tolerance of
  // 3 covers the JPEG.
  for (const std::string& bytes : {savedAs(grey, ".png"), encodePng(grey), savedAs(grey, ".jpg")}) {
    const Picture p = decodePicture(bytes);
    ASSERT_EQ(p.channels(), 3);
    const Rgba c = pixelAt(p, 5, 5);
    EXPECT_NEAR(c[0], 100, 3);
    EXPECT_EQ(c[1], c[0]);
    EXPECT_EQ(c[2], c[0]);
  }
  const Picture p = decodePicture(encodePng(greyAlpha));
  ASSERT_EQ(p.channels(), 4);
  EXPECT_EQ(pixelAt(p, 5, 5), (Rgba{100, 100, 100, 7}));
}

TEST(PictureDecoder, TurnsAJpegUprightByItsOrientation) {
  // A 40 × 20 picture that says it must be turned a quarter round to be seen.
  decodePicture(encodePng(test::solidPicture(1, 1, {0, 0, 0, 255})));
  // copy() gives a private image, because libvips allows metadata to be set only on an image no
  // one else shares.
  vips::VImage image = vips::VImage::black(40, 20, vips::VImage::option()->set("bands", 3)).copy();
  // Orientation 6 asks for a quarter turn, so the stored 40 × 20 must decode as 20 × 40.
  image.set(VIPS_META_ORIENTATION, 6);
  void* data = nullptr;
  size_t size = 0;
  image.write_to_buffer(".jpg", &data, &size);
  const std::string bytes(static_cast<const char*>(data), size);
  g_free(data);
  const Picture p = decodePicture(bytes);
  EXPECT_EQ(p.width(), 20);
  EXPECT_EQ(p.height(), 40);
}

TEST(PictureDecoder, RefusesWhatIsNotAPictureSayingWhatItWas) {
  const std::string png = encodePng(test::gradientPicture(300, 200));
  const std::string gif = "GIF89a" + std::string(20, '\0');
  // Messages are checked only as prefixes (see the catch below), so trailing detail may change.
  // The HTML case shows the newline turned into a space. The JSON case shows its leading spaces
  // dropped. The GIF case counts 6 + 20 = 26 bytes.
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"", "Not a picture: empty data"},
      {"<!DOCTYPE html>\n<html><body>502 Bad Gateway</body></html>",
       "Not a picture: HTML text \"<!DOCTYPE html> <html><body>502 Bad Gateway</body></html>\""},
      {"  {\"error\": \"quota\"}", "Not a picture: JSON text \"{\"error\": \"quota\"}\""},
      {"Internal Server Error", "Not a picture: text \"Internal Server Error\""},
      {gif, "Unsupported picture format: GIF (26 bytes); PNG, JPEG and WebP are read"},
      {std::string("\x01\x02\x03\xfe", 4), "Not a picture: unknown data starting 01 02 03 fe (4 bytes)"},
      {png.substr(0, png.size() / 2), "Damaged PNG picture"},
      {png.substr(0, 30), "Damaged PNG picture"},
      {png.substr(0, 8), "Damaged PNG picture"},
      {std::string("\xff\xd8\xff\xe0", 4) + std::string(100, 'x'), "Damaged JPEG picture"},
  };
  for (const auto& c : cases) {
    try {
      const Picture p = decodePicture(c.bytes);
      // Reaching this line means the bytes were decoded, which none of the cases allows.
      ADD_FAILURE() << "decoded " << c.bytes.size() << " bytes as a " << p.width() << "×" << p.height() << " picture";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
    }
  }
}

TEST(PictureDecoder, RefusesAnEnormousPictureBeforeDecodingIt) {
  // A one-pixel file whose header claims 20000 × 20000 pixels, checksum made right.
  std::string png = encodePng(test::solidPicture(1, 1, {0, 0, 0, 255}));
  // Width and height are the two big-endian 32-bit fields starting at byte 16 of a PNG.
  png.replace(16, 8, std::string("\x00\x00\x4e\x20\x00\x00\x4e\x20", 8));
  // The header chunk's CRC covers its 4-byte type and 13 data bytes from offset 12, and it is
  // stored big-endian at 29. The header therefore stays valid, and only the size check can refuse
  // it.
  const uint32_t crc = libdeflate_crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  try {
    decodePicture(png);
    ADD_FAILURE() << "decoded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Picture too large: 20000×20000 pixels");
  }
}

}  // namespace
}  // namespace tavrin

/*
 * Builds a one-colour PNG by hand. Raw RGB scanlines are wrapped in a zlib stream of uncompressed
 * stored deflate blocks with an Adler-32 trailer, then written as length-prefixed chunks, each
 * closed by its CRC-32.
 */
#include "tools/sim/solid_png.h"

#include <array>
#include <stdexcept>

namespace tavrin::sim {
namespace {

// Standard reflected CRC-32 from index from to the end, with the table built once on first use.
// chunk() passes the offset of the type field, so the sum covers type and data but not the length.
uint32_t crc32(const std::string& data, size_t from) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < data.size(); ++i) c = table[(c ^ uint8_t(data[i])) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

uint32_t adler32(const std::string& data) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : data) {
    // Reducing at each step keeps a and b below 65521, so b << 16 cannot overflow.
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void put32(std::string& out, uint32_t v) {
  // Big-endian, most significant byte first.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((v >> shift) & 0xFF);
}

void chunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png += type;
  png += data;
  put32(png, crc32(png, start));
}

}  // namespace

std::string solidPng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  // At most 65536 pixels, so 256x256 passes and 257x256 throws.
  if (width <= 0 || height <= 0 || width * height > (1 << 16))
    throw std::invalid_argument("solidPng is for small pictures");
  // Scanlines: filter byte 0, then RGB pixels.
  std::string raw;
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    for (int x = 0; x < width; ++x) raw += {static_cast<char>(r), static_cast<char>(g), static_cast<char>(b)};
  }
  // zlib stream of stored deflate blocks (at most 65535 bytes each).
  std::string zlib = "\x78\x01";
  // Blocks of up to 65535 bytes. A 100x100 picture gives 100 * (1 + 300) = 30100 raw bytes in one
  // final block; 256x256 gives 196864 bytes in blocks of 65535, 65535, 65535 and 259.
  for (size_t pos = 0; pos < raw.size() || pos == 0;) {
    const size_t len = std::min<size_t>(65535, raw.size() - pos);
    const bool last = pos + len == raw.size();
    // Block header: 1 for the final stored block, else 0, then LEN in little-endian and its ones'
    // complement NLEN.
    zlib += static_cast<char>(last ? 1 : 0);
    zlib += static_cast<char>(len & 0xFF);
    zlib += static_cast<char>(len >> 8);
    zlib += static_cast<char>(~len & 0xFF);
    zlib += static_cast<char>((~len >> 8) & 0xFF);
    zlib.append(raw, pos, len);
    pos += len;
    if (last) break;
  }
  put32(zlib, adler32(raw));

  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header += {8, 2, 0, 0, 0};  // 8-bit RGB, deflate, adaptive filtering, no interlace

  std::string png = "\x89PNG\r\n\x1a\n";
  chunk(png, "IHDR", header);
  chunk(png, "IDAT", zlib);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace tavrin::sim

#include "core/media/png_encoder.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/base/error.h"

namespace tavrin {

namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// A compressor holds large tables; each thread keeps one per level instead of making them for
// every picture.
libdeflate_compressor* compressorFor(int level) {
  thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressors[13];
  auto& c = compressors[level];
  if (!c) {
    c.reset(libdeflate_alloc_compressor(level));
    if (!c) throw Error("PNG encoding: out of memory");
  }
  return c.get();
}

void putBigEndian(std::string& out, uint32_t v) {
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

// Appends a chunk whose data is already at the end of `out`, after its length and type.
void closeChunk(std::string& out, size_t typeAt) {
  const uint32_t crc = libdeflate_crc32(0, out.data() + typeAt, out.size() - typeAt);
  putBigEndian(out, crc);
}

void appendChunk(std::string& out, const char* type, const void* data, size_t size) {
  putBigEndian(out, static_cast<uint32_t>(size));
  const size_t typeAt = out.size();
  out.append(type, 4);
  if (size) out.append(static_cast<const char*>(data), size);
  closeChunk(out, typeAt);
}

}  // namespace

std::string encodePng(const Picture& picture, int level) {
  if (picture.empty()) throw Error("No picture to encode");
  if (level < 0 || level > 12) throw Error("Invalid PNG compression level");
  const size_t stride = picture.stride();
  const int height = picture.height();
  // Each row: filter type 2 ("up"), then each byte minus the byte above it.
  std::vector<uint8_t> rows((stride + 1) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* out = &rows[(stride + 1) * y];
    const uint8_t* row = picture.row(y);
    out[0] = 2;
    if (y == 0) {
      std::memcpy(out + 1, row, stride);
      continue;
    }
    const uint8_t* above = picture.row(y - 1);
    for (size_t x = 0; x < stride; ++x) out[1 + x] = static_cast<uint8_t>(row[x] - above[x]);
  }

  libdeflate_compressor* compressor = compressorFor(level);
  const size_t bound = libdeflate_zlib_compress_bound(compressor, rows.size());
  std::string png;
  png.reserve(bound + 64);
  png.append("\x89PNG\r\n\x1a\n", 8);
  uint8_t header[13];
  const uint32_t w = static_cast<uint32_t>(picture.width()), h = static_cast<uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  header[8] = 8;                                   // bits per channel
  static constexpr uint8_t colourTypes[] = {0, 0, 4, 2, 6};  // by channels: grey, grey+alpha, RGB, RGBA
  header[9] = colourTypes[picture.channels()];
  header[10] = header[11] = header[12] = 0;        // deflate, adaptive filters, no interlace
  appendChunk(png, "IHDR", header, sizeof header);

  // The compressed rows go straight into the IDAT chunk.
  const size_t lengthAt = png.size();
  putBigEndian(png, 0);
  const size_t typeAt = png.size();
  png.append("IDAT", 4);
  const size_t dataAt = png.size();
  png.resize(dataAt + bound);
  const size_t size = libdeflate_zlib_compress(compressor, rows.data(), rows.size(), png.data() + dataAt, bound);
  if (size == 0 || size > 0x7fffffff) throw Error("PNG encoding failed");
  png.resize(dataAt + size);
  for (int i = 0; i < 4; ++i) png[lengthAt + i] = static_cast<char>(size >> (24 - 8 * i));
  closeChunk(png, typeAt);
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace tavrin

#include "core/media/png_encoder.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>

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

void appendChunk(std::string& out, const char* type, const void* data, size_t size) {
  putBigEndian(out, static_cast<uint32_t>(size));
  const size_t typeAt = out.size();
  out.append(type, 4);
  if (size) out.append(static_cast<const char*>(data), size);
  putBigEndian(out, libdeflate_crc32(0, out.data() + typeAt, out.size() - typeAt));
}

}  // namespace

std::string encodePng(const Picture& picture, int level) {
  if (picture.empty()) throw Error("No picture to encode");
  if (level < 0 || level > 12) throw Error("Invalid PNG compression level");
  const size_t stride = picture.stride();
  const int height = picture.height();
  const size_t filteredSize = (stride + 1) * height;
  // Buffers are left uninitialised: every byte is written before it is read, and zeroing
  // megabytes first would cost as much as filtering them.
  std::unique_ptr<uint8_t[]> rows(new uint8_t[filteredSize]);
  // Each row: filter type 2 ("up"), then each byte minus the byte above it.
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
  const size_t bound = libdeflate_zlib_compress_bound(compressor, filteredSize);
  std::unique_ptr<uint8_t[]> compressed(new uint8_t[bound]);
  const size_t size = libdeflate_zlib_compress(compressor, rows.get(), filteredSize, compressed.get(), bound);
  if (size == 0 || size > 0x7fffffff) throw Error("PNG encoding failed");

  std::string png;
  png.reserve(size + 64);
  png.append("\x89PNG\r\n\x1a\n", 8);
  uint8_t header[13];
  const uint32_t w = static_cast<uint32_t>(picture.width()), h = static_cast<uint32_t>(height);
  for (int i = 0; i < 4; ++i) {
    header[i] = static_cast<uint8_t>(w >> (24 - 8 * i));
    header[4 + i] = static_cast<uint8_t>(h >> (24 - 8 * i));
  }
  header[8] = 8;                                             // bits per channel
  static constexpr uint8_t colourTypes[] = {0, 0, 4, 2, 6};  // by channels: grey, grey+alpha, RGB, RGBA
  header[9] = colourTypes[picture.channels()];
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, no interlace
  appendChunk(png, "IHDR", header, sizeof header);
  appendChunk(png, "IDAT", compressed.get(), size);
  appendChunk(png, "IEND", nullptr, 0);
  return png;
}

}  // namespace tavrin

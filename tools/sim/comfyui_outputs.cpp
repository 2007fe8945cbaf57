/*
 * Builds real media files for a simulated job. PNGs are written by hand, with zlib doing the
 * compression and the CRCs. The tiled PNG is composed on a Canvas and handed to encodePng. The WAV
 * is assembled byte by byte, and the MP4 comes from writeClip. The byte helpers write in opposite
 * orders: put32 is big-endian, as PNG needs, and putLe is little-endian, as RIFF needs. No
 * function keeps state between calls.
 */
#include "tools/sim/comfyui_outputs.h"

#include <zlib.h>

#include <cmath>

#include "core/media/png_encoder.h"
#include "tools/sim/clip_writer.h"
#include <stdexcept>
#include <vector>

namespace tavrin::sim {

namespace {

// Writes the most significant byte first, so 13 becomes 00 00 00 0D, the order PNG uses for
// lengths, sizes and CRCs.
void put32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

// Writes the low `bytes` bytes of v, least significant first; putLe(out, 16, 2) gives 10 00, as
// the WAV header fields need.
void putLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// A PNG chunk is the length of data alone, then the type, the data, and a CRC-32 over the type and
// data but not the length, which is why start is taken after put32.
void pngChunk(std::string& png, const char* type, const std::string& data) {
  put32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png.size();
  png += type;
  png += data;
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + start),
                          static_cast<uInt>(png.size() - start));
  put32(png, static_cast<uint32_t>(crc));
}

}  // namespace

// Sizes outside 1..8192 on either side throw before any buffer is reserved.
std::string makePng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    throw std::invalid_argument("picture size out of range");
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    // Each scanline starts with filter type 0 (none), so the zlib stream holds the raw RGB bytes
    // row after row.
    raw += '\0';
    // The shade falls linearly from 1.0 at the top row; height 100 and y 50 give 0.6, so r 200
    // becomes 120, and the last row (y 99) gets 0.208, never quite 0.2.
    const double shade = 1.0 - 0.8 * y / height;
    const char px[3] = {static_cast<char>(r * shade), static_cast<char>(g * shade),
                        static_cast<char>(b * shade)};
    for (int x = 0; x < width; ++x) raw.append(px, 3);
  }
  // compressBound is the worst-case size, so compress2 cannot run out of room; it then rewrites
  // packedSize with the real length, which trims the buffer.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("PNG compression failed");
  packed.resize(packedSize);

  // PNG signature, then IHDR, one IDAT holding the whole zlib stream, and an empty IEND: the three
  // chunks the PNG standard requires.
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  // After the bit depth and colour type 2 come compression method 0, filter method 0 and no
  // interlacing.
  header += {8, 2, 0, 0, 0};  // 8-bit RGB
  pngChunk(png, "IHDR", header);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", {});
  return png;
}

std::string tiledPng(int width, int height, const std::vector<Picture>& sources) {
  // Empty sources return before the size check here, so that path relies on makePng's own range
  // check.
  if (sources.empty()) return makePng(width, height, 60, 120, 200);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    throw std::invalid_argument("picture size out of range");
  const int n = static_cast<int>(sources.size());
  // Five sources give 3 columns and 2 rows. Cell 4 is then column 1, row 1, and at width 300 it
  // spans x 100..200. Edges come from integer division, so cells can differ by a pixel but always
  // cover the canvas edge to edge.
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + columns - 1) / columns;
  Canvas canvas(width, height, 3);
  // White background, so cells without a usable picture stay white.
  for (int y = 0; y < height; ++y) std::fill(canvas.row(y), canvas.row(y) + canvas.stride(), uint8_t(255));
  for (int i = 0; i < n; ++i) {
    const Picture& p = sources[i];
    const int x0 = (i % columns) * width / columns, x1 = (i % columns + 1) * width / columns;
    const int y0 = (i / columns) * height / rows, y1 = (i / columns + 1) * height / rows;
    // An empty picture, or a cell that rounds to zero pixels because there are more cells than
    // pixels, is skipped.
    if (p.empty() || x1 <= x0 || y1 <= y0) continue;
    for (int y = y0; y < y1; ++y) {
      // Nearest-neighbour scaling: a 100-row cell over a 50-row source reads source row 18 at
      // offset 37. int64_t keeps the product from overflowing int.
      const uint8_t* from = p.row(static_cast<int>(int64_t(y - y0) * p.height() / (y1 - y0)));
      uint8_t* to = canvas.row(y);
      for (int x = x0; x < x1; ++x) {
        const uint8_t* px = from + static_cast<size_t>(int64_t(x - x0) * p.width() / (x1 - x0)) * p.channels();
        // The pixel is blended over white: alpha 128 on value 0 gives (0 + 255*127)/255 = 127.
        const int alpha = p.hasAlpha() ? px[3] : 255;
        for (int c = 0; c < 3; ++c) {
          // Pictures with fewer than three channels repeat their first channel on R, G and B.
          const int value = p.channels() >= 3 ? px[c] : px[0];
          to[x * 3 + c] = static_cast<uint8_t>((value * alpha + 255 * (255 - alpha)) / 255);
        }
      }
    }
  }
  // Unlike makePng, this goes through the shared encoder.
  return encodePng(canvas.finish());
}

std::string makeWav(double seconds, double frequency, int sampleRate) {
  // Truncated sample count: 2 s at 22050 Hz gives 44100 samples and 88200 data bytes. The RIFF
  // size is then 36 + 88200, covering the WAVE tag, the 24-byte fmt chunk and the 8-byte data
  // header before the data.
  const uint32_t samples = static_cast<uint32_t>(seconds * sampleRate);
  const uint32_t dataBytes = samples * 2;
  std::string wav = "RIFF";
  putLe(wav, 36 + dataBytes, 4);
  wav += "WAVEfmt ";
  putLe(wav, 16, 4);              // fmt chunk size
  putLe(wav, 1, 2);               // PCM
  putLe(wav, 1, 2);               // mono
  putLe(wav, sampleRate, 4);
  // Two bytes per mono sample times the rate.
  putLe(wav, sampleRate * 2, 4);  // byte rate
  putLe(wav, 2, 2);               // block align
  putLe(wav, 16, 2);              // bits per sample
  wav += "data";
  putLe(wav, dataBytes, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    // An amplitude of 0.3 of full scale puts the peak near 9830.
    const double v = 0.3 * std::sin(2 * M_PI * frequency * i / sampleRate);
    // Going through int16_t to uint16_t keeps a negative sample's two's-complement bits, so putLe
    // shifts the right bytes out.
    putLe(wav, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
  }
  return wav;
}

// Only the size and frame count come from the caller; the frame rate and the index placement are
// fixed here.
void writeMp4(const std::filesystem::path& path, int width, int height, int frames) {
  writeClip(path, {.width = width, .height = height, .frames = frames, .fps = 8, .faststart = false});
}

}  // namespace tavrin::sim

#include "core/media/picture_drawing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/base/error.h"

namespace tavrin {

namespace {

// Filter weights are fixed point with this many fraction bits: exact enough for 8-bit channels,
// and a sum of 8-bit values times weights stays well inside 32 bits.
constexpr int kWeightBits = 14;
constexpr int32_t kWeightOne = 1 << kWeightBits;

// The hot loops are built twice, for plain x86-64 and for AVX2 machines, and the loader picks
// the one the processor runs: eight pixels at a time instead of four, with no build flag.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define TAVRIN_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TAVRIN_VECTOR_CLONES
#endif

// For each output position along one axis: the first source index it reads and `taps` weights
// from there on (zero where the filter does not reach). Every window lies inside the source, so
// the loops need no edge checks and always run the same number of times.
struct AxisFilter {
  std::vector<int> first;
  std::vector<int32_t> weights;  // `taps` entries per output position
  int taps = 0;
};

AxisFilter axisFilter(int source, int target) {
  const double scale = static_cast<double>(target) / source;
  // Reducing widens the triangle so every source pixel counts; enlarging interpolates between
  // the two nearest.
  const double radius = scale < 1 ? 1 / scale : 1;
  const double slope = scale < 1 ? scale : 1;
  AxisFilter f;
  f.taps = std::min(source, static_cast<int>(std::ceil(radius * 2)) + 1);
  f.first.resize(target);
  f.weights.assign(static_cast<size_t>(target) * f.taps, 0);
  std::vector<double> w(f.taps);
  for (int i = 0; i < target; ++i) {
    const double centre = (i + 0.5) / scale - 0.5;
    const int from = static_cast<int>(std::ceil(centre - radius));
    const int to = static_cast<int>(std::floor(centre + radius));
    // The window: `taps` source indices around the centre, moved inside the source.
    const int start = std::clamp(from, 0, source - f.taps);
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int k = from; k <= to; ++k) {
      const double weight = std::max(0.0, 1 - std::abs(k - centre) * slope);
      // Beyond the edges the edge pixel repeats.
      w[std::clamp(k, 0, source - 1) - start] += weight;
      sum += weight;
    }
    int32_t* out = &f.weights[static_cast<size_t>(i) * f.taps];
    int32_t total = 0;
    int largest = 0;
    for (int k = 0; k < f.taps; ++k) {
      out[k] = static_cast<int32_t>(std::lround(w[k] / sum * kWeightOne));
      total += out[k];
      if (out[k] > out[largest]) largest = k;
    }
    // Weights add up to exactly one, so flat areas keep their value.
    out[largest] += kWeightOne - total;
    f.first[i] = start;
  }
  return f;
}

inline uint8_t toByte(int32_t acc) {
  return static_cast<uint8_t>(std::clamp((acc + (kWeightOne >> 1)) >> kWeightBits, 0, 255));
}

// Rows: every output row mixes whole source rows, which the compiler turns into vector code.
TAVRIN_VECTOR_CLONES
void resizeRows(const uint8_t* src, int rowBytes, int srcRows, uint8_t* dst, int dstRows) {
  const AxisFilter f = axisFilter(srcRows, dstRows);
  std::vector<int32_t> acc(rowBytes);
  for (int y = 0; y < dstRows; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    const int32_t* w = &f.weights[static_cast<size_t>(y) * f.taps];
    for (int k = 0; k < f.taps; ++k) {
      const int32_t weight = w[k];
      if (weight == 0) continue;
      const uint8_t* row = src + static_cast<size_t>(f.first[y] + k) * rowBytes;
      int32_t* a = acc.data();
      for (int x = 0; x < rowBytes; ++x) a[x] += weight * row[x];
    }
    uint8_t* out = dst + static_cast<size_t>(y) * rowBytes;
    for (int x = 0; x < rowBytes; ++x) out[x] = toByte(acc[x]);
  }
}

// Columns: each output pixel mixes `T` neighbouring source pixels, its channels side by side
// in one vector (four lanes of 32 bits). Pixels of three channels are read four bytes at a time
// (the fourth is the next pixel's, mixed and dropped), except on the picture's last row, where
// the fourth byte may lie past the end.
using Lanes = int32_t __attribute__((vector_size(16)));
using Bytes16 = uint8_t __attribute__((vector_size(16)));

// The bytes spread one to a lane by a shuffle: one or two instructions, where a conversion
// lane by lane takes a dozen.
template <int C, bool WholeWord>
[[gnu::always_inline]] inline Lanes pixelLanes(const uint8_t* p) {
  Bytes16 bytes = {};
  std::memcpy(&bytes, p, WholeWord ? 4 : C);
  const Bytes16 zero = {};
  return (Lanes)__builtin_shufflevector(bytes, zero, 0, 16, 16, 16, 1, 16, 16, 16, 2, 16, 16, 16, 3, 16, 16, 16);
}

template <int C, int T, bool WholeWord>
[[gnu::always_inline]] inline void resizeColumnRow(const uint8_t* in, uint8_t* out, int dstWidth, const AxisFilter& f) {
  const int taps = T ? T : f.taps;
  const Lanes half = {kWeightOne >> 1, kWeightOne >> 1, kWeightOne >> 1, kWeightOne >> 1};
  const Lanes top = {255, 255, 255, 255};
  for (int x = 0; x < dstWidth; ++x) {
    const int32_t* w = &f.weights[static_cast<size_t>(x) * taps];
    const uint8_t* p = in + static_cast<size_t>(f.first[x]) * C;
    Lanes acc = {};
    for (int k = 0; k < taps; ++k) acc += w[k] * pixelLanes<C, WholeWord>(p + k * C);
    acc = (acc + half) >> kWeightBits;
    // The weights are never negative and add up to one, so only rounding could pass 255.
    const Lanes over = acc > top;
    acc = (acc & ~over) | (top & over);
    const Bytes16 bytes = __builtin_shufflevector((Bytes16)acc, (Bytes16)acc, 0, 4, 8, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                  0, 0);
    std::memcpy(out + x * C, &bytes, C);
  }
}

template <int C, int T>
[[gnu::always_inline]] inline void resizeColumnsOf(const uint8_t* src, int srcWidth, int rows, uint8_t* dst,
                                                   int dstWidth, const AxisFilter& f) {
  for (int y = 0; y < rows; ++y) {
    const uint8_t* in = src + static_cast<size_t>(y) * srcWidth * C;
    uint8_t* out = dst + static_cast<size_t>(y) * dstWidth * C;
    if (y + 1 < rows) resizeColumnRow<C, T, true>(in, out, dstWidth, f);
    else resizeColumnRow<C, T, false>(in, out, dstWidth, f);
  }
}

template <int C>
[[gnu::always_inline]] inline void resizeColumnsWith(const uint8_t* src, int srcWidth, int rows, uint8_t* dst,
                                                     int dstWidth, const AxisFilter& f) {
  switch (f.taps) {
    case 2: return resizeColumnsOf<C, 2>(src, srcWidth, rows, dst, dstWidth, f);
    case 3: return resizeColumnsOf<C, 3>(src, srcWidth, rows, dst, dstWidth, f);
    case 4: return resizeColumnsOf<C, 4>(src, srcWidth, rows, dst, dstWidth, f);
    case 5: return resizeColumnsOf<C, 5>(src, srcWidth, rows, dst, dstWidth, f);
    case 6: return resizeColumnsOf<C, 6>(src, srcWidth, rows, dst, dstWidth, f);
    default: return resizeColumnsOf<C, 0>(src, srcWidth, rows, dst, dstWidth, f);
  }
}

TAVRIN_VECTOR_CLONES
void resizeColumns(const uint8_t* src, int srcWidth, int rows, int channels, uint8_t* dst, int dstWidth) {
  const AxisFilter f = axisFilter(srcWidth, dstWidth);
  if (channels == 4) resizeColumnsWith<4>(src, srcWidth, rows, dst, dstWidth, f);
  else resizeColumnsWith<3>(src, srcWidth, rows, dst, dstWidth, f);
}

inline uint8_t div255(int v) { return static_cast<uint8_t>((v + 127) / 255); }

void premultiply(uint8_t* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const int a = p[3];
    p[0] = div255(p[0] * a);
    p[1] = div255(p[1] * a);
    p[2] = div255(p[2] * a);
  }
}

void unpremultiply(uint8_t* p, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i, p += 4) {
    const int a = p[3];
    if (a == 255) continue;
    if (a == 0) {
      p[0] = p[1] = p[2] = 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min(255, (p[c] * 255 + a / 2) / a));
  }
}

int snapEdge(double v) { return static_cast<int>(std::floor(v + 0.5)); }

}  // namespace

PixelRect snapToPixels(double left, double top, double width, double height) {
  const int l = snapEdge(left), t = snapEdge(top);
  return {l, t, snapEdge(left + width) - l, snapEdge(top + height) - t};
}

Picture resized(const Picture& picture, int width, int height) {
  if (picture.empty()) throw Error("No picture to scale");
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide)
    throw Error(fmt::format("Invalid picture size {}×{}", width, height));
  if (width == picture.width() && height == picture.height()) return picture;
  const int c = picture.channels();
  // Mixing straight colours would let the colour of invisible pixels bleed into the edges.
  const bool premultiplied = picture.hasAlpha();
  std::vector<uint8_t> source;
  const uint8_t* src = picture.pixels();
  if (premultiplied) {
    source.assign(src, src + picture.byteSize());
    premultiply(source.data(), static_cast<size_t>(picture.width()) * picture.height());
    src = source.data();
  }
  Canvas out(width, height, c);
  const bool rowsChange = height != picture.height(), columnsChange = width != picture.width();
  if (rowsChange && columnsChange) {
    // Reduce along rows first when that makes the picture smaller: the row pass is the cheap one.
    if (height <= picture.height()) {
      std::vector<uint8_t> mid(static_cast<size_t>(picture.width()) * c * height);
      resizeRows(src, picture.width() * c, picture.height(), mid.data(), height);
      resizeColumns(mid.data(), picture.width(), height, c, out.row(0), width);
    } else {
      std::vector<uint8_t> mid(static_cast<size_t>(width) * c * picture.height());
      resizeColumns(src, picture.width(), picture.height(), c, mid.data(), width);
      resizeRows(mid.data(), width * c, picture.height(), out.row(0), height);
    }
  } else if (rowsChange) {
    resizeRows(src, picture.width() * c, picture.height(), out.row(0), height);
  } else {
    resizeColumns(src, picture.width(), picture.height(), c, out.row(0), width);
  }
  if (premultiplied) unpremultiply(out.row(0), static_cast<size_t>(width) * height);
  return out.finish();
}

Picture scaledToWidth(const Picture& picture, int maxWidth) {
  if (picture.width() <= maxWidth) return picture;
  const double height = static_cast<double>(picture.height()) * maxWidth / picture.width();
  return resized(picture, maxWidth, std::max(1, snapEdge(height)));
}

void drawOver(Canvas& canvas, const Picture& picture, int left, int top, WhiteBackground white) {
  const int x0 = std::max(0, left), x1 = std::min(canvas.width(), left + picture.width());
  const int y0 = std::max(0, top), y1 = std::min(canvas.height(), top + picture.height());
  if (x0 >= x1 || y0 >= y1) return;
  const int sc = picture.channels(), dc = canvas.channels();
  const bool removeWhite = white == WhiteBackground::remove;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* s = picture.row(y - top) + static_cast<size_t>(x0 - left) * sc;
    uint8_t* d = canvas.row(y) + static_cast<size_t>(x0) * dc;
    for (int x = x0; x < x1; ++x, s += sc, d += dc) {
      int a = sc == 4 ? s[3] : 255;
      if (removeWhite && s[0] > 240 && s[1] > 240 && s[2] > 240) a = 0;
      if (a == 0) continue;
      if (dc == 3) {
        if (a == 255) {
          std::memcpy(d, s, 3);
        } else {
          for (int c = 0; c < 3; ++c) d[c] = div255(s[c] * a + d[c] * (255 - a));
        }
        continue;
      }
      const int below = d[3];
      if (a == 255 || below == 0) {
        std::memcpy(d, s, 3);
        d[3] = static_cast<uint8_t>(a);
        continue;
      }
      // Straight alpha over straight alpha: mix premultiplied, then divide by the new alpha.
      const int keep = below * (255 - a);  // scaled by 255
      const int outA255 = a * 255 + keep;  // the new alpha, scaled by 255
      for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>((s[c] * a * 255 + d[c] * keep + outA255 / 2) / outA255);
      d[3] = div255(outA255);
    }
  }
}

}  // namespace tavrin

#include "tools/sim/comfyui_outputs.h"

#include <zlib.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

#include <cmath>

#include "core/media/png_encoder.h"
#include <stdexcept>
#include <vector>

namespace tavrin::sim {

namespace {

void put32(std::string& out, uint32_t v) {
  out += static_cast<char>(v >> 24);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

void putLe(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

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

std::string makePng(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    throw std::invalid_argument("picture size out of range");
  std::string raw;
  raw.reserve(static_cast<size_t>(height) * (1 + 3 * static_cast<size_t>(width)));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    const double shade = 1.0 - 0.8 * y / height;
    const char px[3] = {static_cast<char>(r * shade), static_cast<char>(g * shade),
                        static_cast<char>(b * shade)};
    for (int x = 0; x < width; ++x) raw.append(px, 3);
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(packedSize, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
                reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                Z_BEST_SPEED) != Z_OK)
    throw std::runtime_error("PNG compression failed");
  packed.resize(packedSize);

  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header += {8, 2, 0, 0, 0};  // 8-bit RGB
  pngChunk(png, "IHDR", header);
  pngChunk(png, "IDAT", packed);
  pngChunk(png, "IEND", {});
  return png;
}

std::string tiledPng(int width, int height, const std::vector<Picture>& sources) {
  if (sources.empty()) return makePng(width, height, 60, 120, 200);
  if (width <= 0 || height <= 0 || width > 8192 || height > 8192)
    throw std::invalid_argument("picture size out of range");
  const int n = static_cast<int>(sources.size());
  const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + columns - 1) / columns;
  Canvas canvas(width, height, 3);
  for (int y = 0; y < height; ++y) std::fill(canvas.row(y), canvas.row(y) + canvas.stride(), uint8_t(255));
  for (int i = 0; i < n; ++i) {
    const Picture& p = sources[i];
    const int x0 = (i % columns) * width / columns, x1 = (i % columns + 1) * width / columns;
    const int y0 = (i / columns) * height / rows, y1 = (i / columns + 1) * height / rows;
    if (p.empty() || x1 <= x0 || y1 <= y0) continue;
    for (int y = y0; y < y1; ++y) {
      const uint8_t* from = p.row(static_cast<int>(int64_t(y - y0) * p.height() / (y1 - y0)));
      uint8_t* to = canvas.row(y);
      for (int x = x0; x < x1; ++x) {
        const uint8_t* px = from + static_cast<size_t>(int64_t(x - x0) * p.width() / (x1 - x0)) * p.channels();
        const int alpha = p.hasAlpha() ? px[3] : 255;
        for (int c = 0; c < 3; ++c) {
          const int value = p.channels() >= 3 ? px[c] : px[0];
          to[x * 3 + c] = static_cast<uint8_t>((value * alpha + 255 * (255 - alpha)) / 255);
        }
      }
    }
  }
  return encodePng(canvas.finish());
}

std::string makeWav(double seconds, double frequency, int sampleRate) {
  const uint32_t samples = static_cast<uint32_t>(seconds * sampleRate);
  const uint32_t dataBytes = samples * 2;
  std::string wav = "RIFF";
  putLe(wav, 36 + dataBytes, 4);
  wav += "WAVEfmt ";
  putLe(wav, 16, 4);              // fmt chunk size
  putLe(wav, 1, 2);               // PCM
  putLe(wav, 1, 2);               // mono
  putLe(wav, sampleRate, 4);
  putLe(wav, sampleRate * 2, 4);  // byte rate
  putLe(wav, 2, 2);               // block align
  putLe(wav, 16, 2);              // bits per sample
  wav += "data";
  putLe(wav, dataBytes, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    const double v = 0.3 * std::sin(2 * M_PI * frequency * i / sampleRate);
    putLe(wav, static_cast<uint16_t>(static_cast<int16_t>(v * 32767)), 2);
  }
  return wav;
}

namespace {

struct Mp4Writer {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;

  ~Mp4Writer() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&codec);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  static void check(int rc, const char* what) {
    if (rc < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(rc, text, sizeof text);
      throw std::runtime_error(std::string("MP4 writing failed: ") + what + ": " + text);
    }
  }

  void drain(AVFrame* f) {
    check(avcodec_send_frame(codec, f), "send frame");
    for (;;) {
      const int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "encode");
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      check(av_interleaved_write_frame(format, packet), "write packet");
    }
  }
};

}  // namespace

void writeMp4(const std::filesystem::path& path, int width, int height, int frames) {
  width = std::max(16, width & ~1);  // 4:2:0 needs even sizes
  height = std::max(16, height & ~1);
  Mp4Writer w;
  const std::string file = path.string();
  Mp4Writer::check(avformat_alloc_output_context2(&w.format, nullptr, "mp4", file.c_str()),
                   "container");
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
  if (!encoder) throw std::runtime_error("MP4 writing failed: no MPEG-4 encoder");
  w.stream = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(encoder);
  w.frame = av_frame_alloc();
  w.packet = av_packet_alloc();
  if (!w.stream || !w.codec || !w.frame || !w.packet)
    throw std::runtime_error("MP4 writing failed: out of memory");
  w.codec->width = width;
  w.codec->height = height;
  w.codec->time_base = {1, 8};
  w.codec->framerate = {8, 1};
  w.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  w.codec->gop_size = 8;
  w.codec->bit_rate = 400000;
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  Mp4Writer::check(avcodec_open2(w.codec, encoder, nullptr), "open encoder");
  Mp4Writer::check(avcodec_parameters_from_context(w.stream->codecpar, w.codec), "parameters");
  w.stream->time_base = w.codec->time_base;
  Mp4Writer::check(avio_open(&w.format->pb, file.c_str(), AVIO_FLAG_WRITE), "open file");
  Mp4Writer::check(avformat_write_header(w.format, nullptr), "header");

  w.frame->format = w.codec->pix_fmt;
  w.frame->width = width;
  w.frame->height = height;
  Mp4Writer::check(av_frame_get_buffer(w.frame, 0), "frame buffer");
  for (int i = 0; i < frames; ++i) {
    Mp4Writer::check(av_frame_make_writable(w.frame), "frame");
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        w.frame->data[0][y * w.frame->linesize[0] + x] = static_cast<uint8_t>(x + y + i * 8);
    for (int y = 0; y < height / 2; ++y)
      for (int x = 0; x < width / 2; ++x) {
        w.frame->data[1][y * w.frame->linesize[1] + x] = static_cast<uint8_t>(128 + y + i * 2);
        w.frame->data[2][y * w.frame->linesize[2] + x] = static_cast<uint8_t>(64 + x + i * 5);
      }
    w.frame->pts = i;
    w.drain(w.frame);
  }
  w.drain(nullptr);
  Mp4Writer::check(av_write_trailer(w.format), "trailer");
}

}  // namespace tavrin::sim

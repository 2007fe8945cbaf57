/*
 * Reads a clip held in memory through libavformat and gathers its picture stream's codec, pixel
 * format, size, average rate, container duration and packet count into ClipFacts. readPacket and
 * seekTo serve the bytes to libavformat through a Reader cursor. A separate walk over the MP4's
 * top-level boxes decides whether the index comes before the picture data. A failure to allocate,
 * to open the bytes or to find a video stream returns early with only `error` set.
 */
#include "tools/sim/clip_facts.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <cstring>
#include <memory>

namespace tavrin::sim {

namespace {

// Cursor over the caller's bytes; it holds a reference, so the string must outlive every read made
// through the I/O context.
struct Reader {
  const std::string& bytes;
  size_t at = 0;
};

int readPacket(void* opaque, uint8_t* buffer, int size) {
  auto* r = static_cast<Reader*>(opaque);
  // Copies at most what remains after the cursor; at the end n is 0, and libavformat gets
  // AVERROR_EOF rather than a zero-length read.
  const size_t n = std::min(static_cast<size_t>(size), r->bytes.size() - r->at);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buffer, r->bytes.data() + r->at, n);
  r->at += n;
  return static_cast<int>(n);
}

// AVSEEK_SIZE asks only for the total length; the force flag is masked off so it does not hide the
// base. Targets outside 0..size are refused with EINVAL and leave the cursor where it was.
int64_t seekTo(void* opaque, int64_t offset, int whence) {
  auto* r = static_cast<Reader*>(opaque);
  const int64_t size = static_cast<int64_t>(r->bytes.size());
  if (whence == AVSEEK_SIZE) return size;
  // Example: size 100, cursor 40, SEEK_CUR with offset -50 gives a target of -10, which is refused
  // below.
  const int64_t from = (whence & ~AVSEEK_FORCE) == SEEK_CUR ? static_cast<int64_t>(r->at)
                       : (whence & ~AVSEEK_FORCE) == SEEK_END ? size
                                                              : 0;
  const int64_t to = from + offset;
  if (to < 0 || to > size) return AVERROR(EINVAL);
  r->at = static_cast<size_t>(to);
  return to;
}

// The order of the top-level boxes of an MP4.
bool indexBeforePictures(const std::string& bytes) {
  size_t at = 0;
  // Each box starts with a 4-byte big-endian size and a 4-byte type; the walk goes from box to box
  // while a whole header remains.
  while (at + 8 <= bytes.size()) {
    uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = (size << 8) | static_cast<uint8_t>(bytes[at + i]);
    const std::string type = bytes.substr(at + 4, 4);
    if (type == "moov") return true;
    if (type == "mdat") return false;
    // A size of 1 means the real size follows the type as 64 bits; if those bytes are missing, the
    // 1 stays and the next check ends the walk.
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | static_cast<uint8_t>(bytes[at + i]);
    }
    // Sizes below the 8-byte header, 0 included, end the walk with false; this also keeps the loop
    // from ever standing still.
    if (size < 8) return false;
    at += size;
  }
  return false;
}

}  // namespace

ClipFacts readClipFacts(const std::string& bytes) {
  ClipFacts facts;
  Reader reader{bytes};
  constexpr int kBuffer = 1 << 16;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBuffer));
  // Read-only context (write flag 0): libavformat pulls bytes through readPacket and moves through
  // seekTo.
  AVIOContext* io = avio_alloc_context(buffer, kBuffer, 0, &reader, readPacket, nullptr, seekTo);
  if (!io) {
    av_free(buffer);
    facts.error = "out of memory";
    return facts;
  }
  // The owner frees c->buffer rather than the first pointer, because libavformat may replace the
  // buffer while reading.
  std::unique_ptr<AVIOContext, void (*)(AVIOContext*)> ioOwner(io, [](AVIOContext* c) {
    av_freep(&c->buffer);
    avio_context_free(&c);
  });
  AVFormatContext* format = avformat_alloc_context();
  format->pb = io;
  // On failure avformat_open_input frees the format context itself, which is why its owner is set
  // up only after success; ioOwner still frees the I/O context.
  if (const int rc = avformat_open_input(&format, nullptr, nullptr, nullptr); rc < 0) {
    facts.error = "not a clip";
    return facts;
  }
  std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> formatOwner(
      format, [](AVFormatContext* c) { avformat_close_input(&c); });
  // Its result is ignored: the facts below come from whatever the probe filled in.
  avformat_find_stream_info(format, nullptr);
  const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (video < 0) {
    facts.error = "no picture stream";
    return facts;
  }
  const AVStream* stream = format->streams[video];
  facts.codec = avcodec_get_name(stream->codecpar->codec_id);
  if (const char* name = av_get_pix_fmt_name(static_cast<AVPixelFormat>(stream->codecpar->format))) facts.pixelFormat = name;
  facts.width = stream->codecpar->width;
  facts.height = stream->codecpar->height;
  // A zero denominator means the rate is unknown; fps then stays 0.
  facts.fps = stream->avg_frame_rate.den ? av_q2d(stream->avg_frame_rate) : 0;
  // Duration is in AV_TIME_BASE units (microseconds): 2000000 gives 2.0 seconds.
  facts.seconds = format->duration > 0 ? static_cast<double>(format->duration) / AV_TIME_BASE : 0;
  AVPacket* packet = av_packet_alloc();
  // Counts the picture stream's packets without decoding them; packets of other streams are
  // dropped.
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == video) ++facts.frames;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  facts.indexFirst = indexBeforePictures(bytes);
  return facts;
}

}  // namespace tavrin::sim

/*
 * Encodes a short loop of synthetic pictures, a gradient with a moving block, with an H.264 or VP9
 * encoder and muxes it into MP4. writeClip validates the shape, opens the encoder and muxer, and
 * encodes one group of `unit` pictures. It then checks that the encoder gave exactly one packet
 * per picture, starting with a key frame, and writes those packets in rotation for the whole
 * length, then pads the file. clipBytes writes the clip into a private temporary folder, reads it
 * back, and keeps recent results in a small cache under a mutex.
 */
#include "tools/sim/clip_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <list>
#include <mutex>
#include <vector>
#include <stdexcept>

namespace tavrin::sim {

namespace fs = std::filesystem;

namespace {

// Turns a negative libav return code into an exception carrying the step's name and libav's
// message; non-negative codes pass.
void check(int rc, const char* what) {
  if (rc < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(rc, text, sizeof text);
    throw std::runtime_error(std::string("clip writing failed: ") + what + ": " + text);
  }
}

std::vector<const char*> encodersFor(const std::string& codec) {
  // An empty choice prefers libx264, then libopenh264, then VP9; clipEncoderName takes the first
  // one this build has.
  if (codec.empty()) return {"libx264", "libopenh264", "libvpx-vp9"};
  if (codec == "h264") return {"libx264", "libopenh264"};
  if (codec == "vp9") return {"libvpx-vp9"};
  throw std::invalid_argument("clip codec must be h264 or vp9: " + codec);
}

struct ClipEncoder {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* background = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  AVStream* stream = nullptr;
  AVDictionary* muxerOptions = nullptr;
  std::vector<AVPacket*> unit;  // the encoded pictures of one key-frame group

  // Each free call accepts null, so an encoder left half built by an exception in writeClip is
  // torn down the same way.
  ~ClipEncoder() {
    for (AVPacket*& p : unit) av_packet_free(&p);
    av_dict_free(&muxerOptions);
    av_packet_free(&packet);
    av_frame_free(&frame);
    av_frame_free(&background);
    avcodec_free_context(&codec);
    if (format) {
      // pb is set only once avio_open succeeds; writeClip closes it itself after the trailer,
      // which leaves null here.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // A nullptr frame flushes the encoder; EAGAIN (needs more input) and EOF (fully flushed) both
  // end the drain. Each packet is cloned into `unit` because `packet` is reused for the next
  // receive.
  void encode(AVFrame* f) {
    check(avcodec_send_frame(codec, f), "send frame");
    for (;;) {
      const int rc = avcodec_receive_packet(codec, packet);
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
      check(rc, "encode");
      unit.push_back(av_packet_clone(packet));
      av_packet_unref(packet);
      // The clone is checked after the unref, so `packet` is clean even when this throws.
      if (!unit.back()) throw std::runtime_error("clip writing failed: out of memory");
    }
  }

  // Picture i of the clip is picture i % unit of the group: a group starts with a key frame and
  // refers to nothing before it, so repeating it makes a valid stream.
  void write(int frames) {
    for (int i = 0; i < frames; ++i) {
      // The stored packet is referenced, not moved, so the same group can be replayed on the next
      // round.
      check(av_packet_ref(packet, unit[static_cast<size_t>(i) % unit.size()]), "packet");
      // Timestamps count one tick per picture in the codec time base; with 50 frames and a group
      // of 13, picture 26 replays unit[0] with pts 26.
      packet->pts = packet->dts = i;
      packet->duration = 1;
      // Each replay starts on unit[0], the key frame; with max_b_frames at 0, pts and dts can be
      // equal.
      if (i % unit.size() == 0) packet->flags |= AV_PKT_FLAG_KEY;
      // The muxer may choose its own stream time base when it writes the header, so codec ticks
      // are rescaled into it.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      check(av_interleaved_write_frame(format, packet), "write packet");  // takes the reference
    }
  }
};

// Cheap to encode and still plainly moving: a fixed gradient, and a light block that crosses
// the picture once over the clip.
void paintBackground(AVFrame* f) {
  // Luma runs from 40 to under 160: up to 80 added across the width and up to 40 down the height.
  for (int y = 0; y < f->height; ++y) {
    uint8_t* row = f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0];
    for (int x = 0; x < f->width; ++x) row[x] = static_cast<uint8_t>(40 + (x * 80) / f->width + (y * 40) / f->height);
  }
  // The 4:2:0 chroma planes are half size each way; U and V get one value each, a flat tint.
  for (int plane = 1; plane <= 2; ++plane)
    for (int y = 0; y < f->height / 2; ++y)
      std::memset(f->data[plane] + static_cast<ptrdiff_t>(y) * f->linesize[plane], plane == 1 ? 150 : 110, f->width / 2);
}

void paintBlock(AVFrame* f, int index, int frames) {
  // The block's side is a sixth of the smaller dimension, at least 8, made even: 64x48 gives 8.
  const int side = std::max(8, std::min(f->width, f->height) / 6) & ~1;
  const int travel = std::max(0, f->width - side);
  // Moves linearly from the left edge to `travel` on the last picture: width 64, side 8, 8
  // pictures puts index 3 at 56*3/7 = 24. Even positions keep x0/2 aligned in chroma.
  const int x0 = (frames > 1 ? travel * index / (frames - 1) : 0) & ~1;
  const int y0 = ((f->height - side) / 2) & ~1;
  for (int y = y0; y < y0 + side && y < f->height; ++y)
    std::memset(f->data[0] + static_cast<ptrdiff_t>(y) * f->linesize[0] + x0, 220, std::min(side, f->width - x0));
  // Only the U plane is painted under the block; V keeps the background value.
  for (int y = y0 / 2; y < (y0 + side) / 2 && y < f->height / 2; ++y)
    std::memset(f->data[1] + static_cast<ptrdiff_t>(y) * f->linesize[1] + x0 / 2, 90, std::min(side, f->width - x0) / 2);
}

// Fast settings and a tiny bitrate: the clips are test doubles, their look does not matter.
void tuneEncoder(AVCodecContext* codec, const std::string& name) {
  // Private options per encoder; any other encoder, such as libopenh264, gets only the target
  // bitrate.
  if (name == "libx264") {
    av_opt_set(codec->priv_data, "preset", "ultrafast", 0);
    av_opt_set(codec->priv_data, "tune", "zerolatency", 0);
    av_opt_set(codec->priv_data, "crf", "40", 0);
  } else if (name == "libvpx-vp9") {
    av_opt_set(codec->priv_data, "deadline", "realtime", 0);
    av_opt_set_int(codec->priv_data, "cpu-used", 8, 0);
    av_opt_set_int(codec->priv_data, "row-mt", 1, 0);
    av_opt_set_int(codec->priv_data, "lag-in-frames", 0, 0);  // no hidden reference pictures
    codec->bit_rate = 200000;
  } else {
    codec->bit_rate = 200000;
  }
}

// Appends a top-level "free" box so the file has at least `minBytes` bytes.
void pad(const fs::path& path, size_t minBytes) {
  // A box needs at least its 8-byte header, so a shortfall of 1 to 7 bytes still writes 8 bytes
  // and goes past minBytes.
  const size_t size = fs::file_size(path);
  if (size >= minBytes) return;
  const size_t box = std::max<size_t>(8, minBytes - size);
  // 32-bit big-endian size; writeClip caps minBytes at 1 GiB, so the box always fits.
  std::string header = {static_cast<char>(box >> 24), static_cast<char>((box >> 16) & 0xFF),
                        static_cast<char>((box >> 8) & 0xFF), static_cast<char>(box & 0xFF)};
  header += "free";
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out << header;
  const std::string zeros(64 << 10, '\0');
  // The zero body is written in 64 KiB chunks instead of one allocation of the whole size.
  for (size_t left = box - 8; left > 0;) {
    const size_t n = std::min(left, zeros.size());
    out.write(zeros.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  // One stream-state check after all the writes covers a failed open, header or body alike.
  if (!out) throw std::runtime_error("clip writing failed: cannot pad " + path.string());
}

}  // namespace

// Tries the names in preference order against this libavcodec. An unknown codec string has already
// thrown std::invalid_argument in encodersFor.
std::string clipEncoderName(const std::string& codec) {
  const std::vector<const char*> names = encodersFor(codec);
  for (const char* name : names)
    if (avcodec_find_encoder_by_name(name)) return name;
  std::string list;
  for (const char* name : names) list += (list.empty() ? "" : ", ") + std::string(name);
  throw std::runtime_error("clip writing failed: this libavcodec has none of the encoders " + list);
}

void writeClip(const fs::path& path, const ClipShape& shape) {
  if (shape.width < 1 || shape.height < 1 || shape.width > 4096 || shape.height > 4096)
    throw std::invalid_argument("clip size out of range");
  if (shape.frames < 1 || shape.frames > 10000) throw std::invalid_argument("clip length out of range");
  if (!(shape.fps > 0 && shape.fps <= 240)) throw std::invalid_argument("clip frame rate out of range");
  if (shape.minBytes > (size_t(1) << 30)) throw std::invalid_argument("clip padding out of range");
  // After the range checks, odd sizes lose one and sizes below 16 become 16: 33x17 gives 32x16,
  // and 8x8 gives 16x16.
  const int width = std::max(16, shape.width & ~1);
  const int height = std::max(16, shape.height & ~1);
  // Throws before any file is touched when no encoder is available.
  const std::string name = clipEncoderName(shape.codec);
  const AVCodec* encoder = avcodec_find_encoder_by_name(name.c_str());
  // The encoders and the muxer report every clip at the default level: keep that chatter out of
  // the simulators' output, leaving a level someone chose alone.
  if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);

  ClipEncoder w;
  const std::string file = path.string();
  // The MP4 muxer is chosen whatever the path's extension.
  check(avformat_alloc_output_context2(&w.format, nullptr, "mp4", file.c_str()), "container");
  w.stream = avformat_new_stream(w.format, nullptr);
  w.codec = avcodec_alloc_context3(encoder);
  w.background = av_frame_alloc();
  w.frame = av_frame_alloc();
  w.packet = av_packet_alloc();
  if (!w.stream || !w.codec || !w.background || !w.frame || !w.packet)
    throw std::runtime_error("clip writing failed: out of memory");
  // The rate becomes a fraction: 12.5 fps gives 25/2, and so a time base of 2/25.
  const AVRational rate = av_d2q(shape.fps, 100000);
  w.codec->width = width;
  w.codec->height = height;
  w.codec->time_base = av_inv_q(rate);
  w.codec->framerate = rate;
  w.codec->pix_fmt = AV_PIX_FMT_YUV420P;
  // One second of pictures is encoded and repeated: the block crosses the picture every second.
  const int unit = std::min(shape.frames, std::max(1, static_cast<int>(std::lround(shape.fps))));
  // A key-frame interval equal to the group, with no B frames, makes the group's first picture its
  // only key frame, so the group can be replayed on its own.
  w.codec->gop_size = unit;
  w.codec->max_b_frames = 0;
  // MP4 takes the codec headers as extradata rather than inside the stream.
  if (w.format->oformat->flags & AVFMT_GLOBALHEADER) w.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  tuneEncoder(w.codec, name);
  check(avcodec_open2(w.codec, encoder, nullptr), "open encoder");
  // Parameters are copied after the encoder is opened, when it has filled in extradata.
  check(avcodec_parameters_from_context(w.stream->codecpar, w.codec), "parameters");
  w.stream->time_base = w.codec->time_base;
  w.stream->avg_frame_rate = rate;
  check(avio_open(&w.format->pb, file.c_str(), AVIO_FLAG_WRITE), "open file");
  // With faststart the muxer rewrites the file at the trailer to move the index to the front;
  // muxerOptions is freed in the destructor.
  if (shape.faststart) av_dict_set(&w.muxerOptions, "movflags", "+faststart", 0);
  check(avformat_write_header(w.format, &w.muxerOptions), "header");

  // `background` is painted once and never changed; each picture copies it into `frame` and paints
  // the block on top.
  for (AVFrame* f : {w.background, w.frame}) {
    f->format = w.codec->pix_fmt;
    f->width = width;
    f->height = height;
    check(av_frame_get_buffer(f, 0), "frame buffer");
  }
  paintBackground(w.background);
  for (int i = 0; i < unit; ++i) {
    // The encoder may still hold the last picture's buffers; making the frame writable gives fresh
    // ones instead of painting over those.
    check(av_frame_make_writable(w.frame), "frame");
    check(av_frame_copy(w.frame, w.background), "frame copy");
    paintBlock(w.frame, i, unit);
    w.frame->pts = i;
    w.encode(w.frame);
  }
  // Flushes, so every picture of the group has come back as a packet before the check.
  w.encode(nullptr);
  // Replaying needs exactly one packet per picture and a key frame first; an encoder that drops or
  // merges pictures fails here.
  if (w.unit.size() != static_cast<size_t>(unit) || !(w.unit.front()->flags & AV_PKT_FLAG_KEY))
    throw std::runtime_error("clip writing failed: the encoder did not give one picture a frame");
  w.write(shape.frames);
  check(av_write_trailer(w.format), "trailer");
  // Closed before padding, so the appended box follows all muxer output; it also leaves pb null
  // for the destructor.
  avio_closep(&w.format->pb);
  pad(path, shape.minBytes);
}

namespace {

// The muxer reads its own file back to move the index to the front, so the clip is made in a
// file: in a folder of its own, which no one else can have prepared.
std::string makeClipBytes(const ClipShape& shape) {
  // mkdtemp replaces the trailing XXXXXX in place, which is why it is given the string's own
  // buffer.
  std::string folder = (fs::temp_directory_path() / "tavrin-sim-clip-XXXXXX").string();
  if (!mkdtemp(folder.data())) throw std::runtime_error("clip writing failed: no temporary folder");
  // The guard removes the folder and the clip on every exit, including when writeClip throws;
  // errors from removal are ignored.
  struct Remove {
    fs::path folder;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  } remove{folder};
  const fs::path file = fs::path(folder) / "clip.mp4";
  writeClip(file, shape);
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Shapes are matched by ClipShape's ordering: a shape is a hit when neither it nor the kept one is
// less than the other.
std::string clipBytes(const ClipShape& shape) {
  // At most 8 clips and 64 MiB are kept. The newest entry is kept even when it alone passes the
  // byte limit, for example a clip padded to 100 MiB.
  constexpr size_t kKept = 8, kKeptBytes = 64 << 20;
  static std::mutex mutex;
  static std::list<std::pair<ClipShape, std::string>> kept;  // most recently used first
  static size_t keptBytes = 0;
  {
    std::lock_guard lock(mutex);
    for (auto it = kept.begin(); it != kept.end(); ++it)
      if (!(it->first < shape) && !(shape < it->first)) {
        // splice moves the hit to the front without copying, and the iterator stays valid for
        // returning its bytes.
        kept.splice(kept.begin(), kept, it);
        return it->second;
      }
  }
  // Exceptions from writeClip pass through, and nothing is cached then.
  std::string bytes = makeClipBytes(shape);  // outside the lock: clips of other sizes go on meanwhile
  std::lock_guard lock(mutex);
  kept.emplace_front(shape, bytes);
  keptBytes += bytes.size();
  // Drops the least recently used entries from the back until both limits hold, but never the one
  // just added.
  while (kept.size() > 1 && (kept.size() > kKept || keptBytes > kKeptBytes)) {
    keptBytes -= kept.back().second.size();
    kept.pop_back();
  }
  return bytes;
}

}  // namespace tavrin::sim

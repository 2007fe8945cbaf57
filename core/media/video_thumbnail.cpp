/*
 * Turns one video frame into a cached JPEG thumbnail. decodeVideoFrame opens the file, seeks to
 * the key frame before the asked time and decodes until it reaches the frame shown at that time.
 * toRgb then converts any accepted YUV, RGB or grey layout to 8-bit RGB.
 * VideoThumbnails::thumbnail names its output by a SHA-256 hash of the canonical path, size,
 * modification time, millisecond time and width, and lets one thread make each name while others
 * wait on `finished_`. It then scales, encodes and writes the picture, and every hundredth picture
 * made triggers pruneOldest.
 */
#include "core/media/video_thumbnail.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/media/jpeg_encoder.h"
#include "core/media/media_input.h"
#include "core/media/picture_drawing.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {


// Rounds before clamping, so 254.6 gives 255 and -0.4 gives 0; the long bounds match lround's
// return type.
uint8_t clampByte(double v) { return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

// Luma weights (red, blue) of the frame's colour matrix; untagged frames follow the usual
// convention of their size (HD and larger BT.709, smaller BT.601).
std::pair<double, double> lumaWeights(const AVFrame* frame) {
  switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return {0.2126, 0.0722};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return {0.2627, 0.0593};
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_FCC: return {0.299, 0.114};
    // Any other tag, unspecified included, comes here: a 1280×720 frame takes BT.709 and a 640×480
    // one BT.601.
    default: return frame->height >= 720 ? std::pair{0.2126, 0.0722} : std::pair{0.299, 0.114};
  }
}

// Any planar or packed YUV, RGB or grey frame of up to 16 bits a component as 8-bit RGB,
// component by component through libavutil's generic reader.
Picture toRgb(const AVFrame* frame) {
  const auto* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame->format));
  // Refuses hardware surfaces, bitstream-packed and paletted formats, and any depth above 16,
  // because each component is read into a uint16_t.
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL)) ||
      desc->comp[0].depth > 16)
    throw Error(fmt::format("Unsupported picture format of the video: {}", desc ? desc->name : "unknown"));
  const int w = frame->width, h = frame->height;
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide) throw Error("Unsupported video frame size");
  const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
  const bool colour = desc->nb_components >= 3;
  // RGB is always full range; YUV is full range when it is tagged JPEG range or its format name
  // starts with "yuvj".
  const bool fullRange = rgb || frame->color_range == AVCOL_RANGE_JPEG || std::string_view(desc->name).starts_with("yuvj");
  const auto [kr, kb] = lumaWeights(frame);
  const double kg = 1 - kr - kb;

  // Rounds the chroma width up: negating, shifting right and negating again divides with a
  // ceiling, so w = 5 with log2_chroma_w = 1 gives -(-5 >> 1) = 3.
  const int cw = -((-w) >> desc->log2_chroma_w);
  std::vector<uint16_t> c0(w), c1(w), c2(w);
  // Reads one row of one component, taking chroma row y >> log2_chroma_h for vertically subsampled
  // formats. It then brings the values to 8 bits: depth 10 shifts right by 2, so 1023 becomes 255,
  // and a depth below 8 shifts left.
  auto read = [&](std::vector<uint16_t>& dst, int comp, int y) {
    const bool chroma = !rgb && comp > 0;
    const int width = chroma ? cw : w;
    const int row = chroma ? (y >> desc->log2_chroma_h) : y;
    // The buffers hold w entries, which is enough because cw never exceeds w.
    av_read_image_line2(dst.data(), const_cast<const uint8_t**>(frame->data), frame->linesize, desc, 0, row, comp,
                        width, 0, 2);
    const int shift = desc->comp[comp].depth - 8;
    for (int x = 0; x < width; ++x) dst[x] = shift >= 0 ? dst[x] >> shift : dst[x] << -shift;
  };

  Canvas canvas(w, h, 3);
  for (int y = 0; y < h; ++y) {
    read(c0, 0, y);
    if (colour) {
      read(c1, 1, y);
      read(c2, 2, y);
    }
    uint8_t* out = canvas.row(y);
    for (int x = 0; x < w; ++x, out += 3) {
      if (rgb) {
        out[0] = static_cast<uint8_t>(c0[x]), out[1] = static_cast<uint8_t>(c1[x]), out[2] = static_cast<uint8_t>(c2[x]);
        continue;
      }
      // Limited-range luma spans 16 to 235, so (235 - 16) × 255/219 = 255 and 16 maps to 0; values
      // outside that span are clamped later.
      const double luma = fullRange ? c0[x] : (c0[x] - 16) * (255.0 / 219);
      if (!colour) {
        out[0] = out[1] = out[2] = clampByte(luma);
        continue;
      }
      const int cx = x >> desc->log2_chroma_w;
      // Limited-range chroma spans 224 steps around 128, widened here to 255.
      const double scale = fullRange ? 1.0 : 255.0 / 224;
      const double cb = (c1[cx] - 128) * scale, cr = (c2[cx] - 128) * scale;
      // Inverts Y = kr·R + kg·G + kb·B, with Cr and Cb scaled by 2(1 - k); green is solved from
      // the luma equation. With cb = cr = 0, red, green and blue all equal luma.
      const double r = luma + 2 * (1 - kr) * cr;
      const double b = luma + 2 * (1 - kb) * cb;
      out[0] = clampByte(r);
      out[1] = clampByte((luma - kr * r - kb * b) / kg);
      out[2] = clampByte(b);
    }
  }
  return canvas.finish();
}

// Gives the SHA-256 digest in hex, 64 characters; thumbnail keeps the first 40.
std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

}  // namespace

Picture decodeVideoFrame(const fs::path& file, double atSeconds, const CancelToken& cancel) {
  const std::string name = file.filename().string();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw Error("Media file not found: " + file.string());
  std::string failure;
  MediaInput input = openMediaInput(file, failure);
  if (!input) throw Error("Cannot read the video " + name + ": " + failure);
  AVFormatContext* context = input.get();
  if (avformat_find_stream_info(context, nullptr) < 0) throw Error("Cannot read the video " + name);

  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) throw Error("No video in " + name);
  AVStream* video = context->streams[stream];
  // Discarding the other streams stops av_read_frame from returning their packets.
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (static_cast<int>(i) != stream) context->streams[i]->discard = AVDISCARD_ALL;

  CodecContextPtr codec(avcodec_alloc_context3(decoder));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc()), shown(av_frame_alloc());
  if (!codec || !packet || !frame || !shown) throw Error("Cannot read the video " + name + ": out of memory");
  if (avcodec_parameters_to_context(codec.get(), video->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0)
    throw Error("Cannot decode the video " + name);

  const double timeBase = av_q2d(video->time_base);
  const int64_t start = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
  const double target = std::max(0.0, atSeconds);
  // Seeks only when the time base is usable. If the seek fails, decoding goes on from the current
  // position, and the buffers are flushed only after a successful seek.
  if (timeBase > 0) {
    // From the key frame before the time; past the end this lands on the last one.
    const auto ts = start + static_cast<int64_t>(target / timeBase);
    if (av_seek_frame(context, stream, ts, AVSEEK_FLAG_BACKWARD) >= 0) avcodec_flush_buffers(codec.get());
  }

  // The frame shown at the target is the last one starting at or before it.
  bool haveShown = false, reached = false;
  // Drains decoded frames and keeps in `shown` the latest one starting at or before the target.
  // With frames at 0, 0.125, 0.25 and 0.375 s and a target of 0.3, it keeps 0.25 and stops at
  // 0.375. The 1 ms tolerance keeps a frame whose computed time lands just past the target.
  auto take = [&] {
    while (!reached && avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      const int64_t pts = frame->best_effort_timestamp;
      const double at = pts == AV_NOPTS_VALUE ? 0 : (pts - start) * timeBase;
      if (haveShown && at > target + 1e-3) {
        reached = true;
      } else {
        av_frame_unref(shown.get());
        av_frame_move_ref(shown.get(), frame.get());
        haveShown = true;
        reached = at > target + 1e-3;  // the first frame after the seek is already later
      }
      av_frame_unref(frame.get());
    }
  };
  int packets = 0;
  while (!reached && av_read_frame(context, packet.get()) >= 0) {
    if (packet->stream_index == stream && avcodec_send_packet(codec.get(), packet.get()) >= 0) take();
    av_packet_unref(packet.get());
    // Checks for cancellation every 16 packets.
    if (++packets % 16 == 0) cancel.throwIfCancelled();
  }
  // At the end of the file, a null packet makes the decoder release the frames it still holds, so
  // a target past the end gets the last frame.
  if (!reached) {
    avcodec_send_packet(codec.get(), nullptr);
    take();
  }
  if (!haveShown) throw Error("No picture could be decoded from " + name);
  return toRgb(shown.get());
}

fs::path VideoThumbnails::thumbnail(const fs::path& video, double atSeconds, int width, const CancelToken& cancel) {
  std::error_code ec;
  // Uses the canonical path, so different spellings of one file share a name.
  const fs::path resolved = fs::canonical(video, ec);
  if (ec || !fs::is_regular_file(resolved, ec)) throw Error("Media file not found: " + video.string());
  const uintmax_t size = fs::file_size(resolved, ec);
  const int64_t modified = fs::last_write_time(resolved, ec).time_since_epoch().count();
  // The rounded time is used for both the name and the decode, so 0.8754 s names and decodes 0.875
  // s.
  const auto millis = std::llround(std::max(0.0, atSeconds) * 1000);
  const std::string name =
      sha256Hex(fmt::format("{}\n{}\n{}\n{}\n{}", resolved.string(), size, modified, millis, width)).substr(0, 40) +
      ".jpg";
  const fs::path target = folder_ / name;

  // While another thread makes this name, waits in 100 ms slices so the cancel is checked. After
  // the wait the file usually exists and is returned without decoding.
  std::unique_lock lock(mutex_);
  while (making_.count(name)) {
    finished_.wait_for(lock, std::chrono::milliseconds(100));
    cancel.throwIfCancelled();
  }
  if (fs::is_regular_file(target, ec)) return target;
  making_.insert(name);
  lock.unlock();

  // Unmarks the name and wakes the waiters on both return and throw, so a waiter on a failed
  // attempt then tries itself.
  struct Done {
    VideoThumbnails& self;
    std::string name;
    ~Done() {
      std::lock_guard guard(self.mutex_);
      self.making_.erase(name);
      self.finished_.notify_all();
    }
  } done{*this, name};
  const Picture frame = decodeVideoFrame(resolved, static_cast<double>(millis) / 1000, cancel);
  const std::string jpeg = encodeJpeg(scaledToWidth(frame, width));
  // Creates the folder only after a successful decode and encode, so a video that cannot be read
  // leaves nothing behind.
  fs::create_directories(folder_, ec);
  try {
    writeFileAtomic(target, jpeg);
  } catch (const std::exception& e) {
    throw Error(fmt::format("Cannot write the video thumbnail {}: {}", target.string(), e.what()));
  }
  bool prune = false;
  {
    std::lock_guard guard(mutex_);
    // Counts under the lock; pruning runs outside it because it touches the disk.
    prune = ++made_ % 100 == 0;
  }
  if (prune) pruneOldest();
  return target;
}

// Lists the .jpg files with their times. Once there are more than kMaxFiles, nth_element moves the
// `remove` oldest to the front, since pairs compare by time first. With 5001 files it removes 1001
// and leaves 4000; removal errors are ignored.
void VideoThumbnails::pruneOldest() {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> files;
  for (const auto& entry : fs::directory_iterator(folder_, ec))
    if (entry.path().extension() == ".jpg") files.emplace_back(entry.last_write_time(ec), entry.path());
  if (files.size() <= kMaxFiles) return;
  // Down to four fifths, so the next pruning is a while away.
  const size_t remove = files.size() - kMaxFiles * 4 / 5;
  std::nth_element(files.begin(), files.begin() + static_cast<ptrdiff_t>(remove), files.end());
  for (size_t i = 0; i < remove; ++i) fs::remove(files[i].second, ec);
}

size_t VideoThumbnails::made() const {
  std::lock_guard lock(mutex_);
  return made_;
}

}  // namespace tavrin

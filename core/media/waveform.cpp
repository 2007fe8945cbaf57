/*
 * Reduces a file's sound to a peak envelope and answers bars from it. decodeWaveformEnvelope
 * decodes the best audio stream and feeds each frame to EnvelopeBuilder, which keeps the largest
 * absolute sample of the first channel in each block of a few milliseconds, scaled to 0..1.
 * WaveformEnvelope::summarise stacks coarser levels so that largest() reads few values per range,
 * and waveformBars maps each bar's time span to a range of blocks. WaveformCache keeps envelopes
 * by canonical path, checked against size and modification time, in least-recently-used order
 * under a byte bound, and decodes each file once while other askers wait.
 */
#include "core/media/waveform.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "core/base/error.h"
#include "core/media/media_input.h"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// About 2.5 ms: finer than any bar the timeline draws (2 pixels at 100 pixels a second is 20 ms).
constexpr int kBlocksPerSecond = 400;

// Samples per block: a whole fraction of a second where the rate allows (22.05 and 44.1 kHz
// take 350 blocks a second), so blocks start on every whole second and on most fractions of it.
int blockSamples(int sampleRate) {
  // Tries 400 down to 100 blocks a second for a count that divides the rate: 48000 Hz gives 120
  // samples, while 44100 Hz first divides at 350 and gives 126.
  for (int perSecond = kBlocksPerSecond; perSecond >= kBlocksPerSecond / 4; --perSecond)
    if (sampleRate % perSecond == 0) return sampleRate / perSecond;
  // Rates with no divisor in that range take a rounded-down share: 7919 Hz gives 19 samples, and
  // any rate under 400 gives 1.
  return std::max(1, sampleRate / kBlocksPerSecond);
}


// Folds samples into blocks of `blockSamples`, keeping each block's largest absolute value.
class EnvelopeBuilder {
 public:
  explicit EnvelopeBuilder(int blockSamples) : blockSamples_(blockSamples) {}

  // Reads `count` samples spaced `stride` apart; `offset` recentres unsigned 8-bit samples, where
  // 128 is silence. A block can span calls because filled_ and current_ persist: with 120-sample
  // blocks, 100 already filled and 50 new, a run of 20 closes the block and 30 start the next.
  template <class T>
  void add(const T* samples, int count, int stride, float offset = 0) {
    for (int i = 0; i < count;) {
      const int run = std::min(count - i, blockSamples_ - filled_);
      float peak = current_;
      const T* p = samples + static_cast<ptrdiff_t>(i) * stride;
      for (int k = 0; k < run; ++k, p += stride) peak = std::max(peak, std::fabs(static_cast<float>(*p) - offset));
      current_ = peak;
      filled_ += run;
      i += run;
      if (filled_ == blockSamples_) closeBlock();
    }
    // Counts samples per channel, from which finish derives the duration.
    samples_ += count;
  }

  void addFrame(const AVFrame* frame, int channels) {
    const auto format = static_cast<AVSampleFormat>(frame->format);
    // Planar frames hold the first channel alone in plane 0, and packed frames interleave it every
    // `channels` samples from the start; either way, only the first channel is measured.
    const int stride = av_sample_fmt_is_planar(format) ? 1 : channels;
    const uint8_t* data = frame->extended_data[0];
    const int n = frame->nb_samples;
    // Mapping to the packed format lets planar and packed layouts share one case.
    switch (av_get_packed_sample_fmt(format)) {
      case AV_SAMPLE_FMT_U8: return add(data, n, stride, 128);
      case AV_SAMPLE_FMT_S16: return add(reinterpret_cast<const int16_t*>(data), n, stride);
      case AV_SAMPLE_FMT_S32: return add(reinterpret_cast<const int32_t*>(data), n, stride);
      case AV_SAMPLE_FMT_S64: return add(reinterpret_cast<const int64_t*>(data), n, stride);
      case AV_SAMPLE_FMT_FLT: return add(reinterpret_cast<const float*>(data), n, stride);
      case AV_SAMPLE_FMT_DBL: return add(reinterpret_cast<const double*>(data), n, stride);
      default: throw Error("Unsupported sample format");
    }
  }

  // Still closes a partial last block. The scale turns format units into full scale, and values
  // above 1, such as 32768 × 1/32768 or loud float samples, are capped at 1.
  WaveformEnvelope finish(int sampleRate, float scale) {
    if (filled_ > 0) closeBlock();
    WaveformEnvelope envelope;
    // For example, 120 samples at 48000 Hz give 2.5 ms blocks.
    envelope.blockSeconds = static_cast<double>(blockSamples_) / sampleRate;
    envelope.durationSeconds = static_cast<double>(samples_) / sampleRate;
    for (float& b : blocks_) b = std::min(1.0f, b * scale);
    blocks_.shrink_to_fit();
    envelope.blocks = std::move(blocks_);
    envelope.summarise();
    return envelope;
  }

 private:
  void closeBlock() {
    blocks_.push_back(current_);
    current_ = 0;
    filled_ = 0;
  }

  const int blockSamples_;
  int filled_ = 0;
  float current_ = 0;  // in the format's own units until finish()
  int64_t samples_ = 0;
  std::vector<float> blocks_;
};

// The reciprocal of full scale for integer formats; float and double samples are already in ±1,
// and recentred U8 reaches 128.
float formatScale(AVSampleFormat format) {
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: return 1.0f / 128;
    case AV_SAMPLE_FMT_S16: return 1.0f / 32768;
    case AV_SAMPLE_FMT_S32: return 1.0f / 2147483648.0f;
    case AV_SAMPLE_FMT_S64: return 1.0f / 9223372036854775808.0f;
    default: return 1.0f;
  }
}

}  // namespace

// Each level is kFanOut times shorter than the one below, and each of its values is the largest of
// up to kFanOut below it. Levels are added until one holds at most kFanOut values, so a fan-out of
// 8 turns 100 blocks into levels of 13 and 2.
void WaveformEnvelope::summarise() {
  coarser.clear();
  const std::vector<float>* below = &blocks;
  while (below->size() > kFanOut) {
    std::vector<float> level((below->size() + kFanOut - 1) / kFanOut, 0.0f);
    for (size_t i = 0; i < below->size(); ++i) level[i / kFanOut] = std::max(level[i / kFanOut], (*below)[i]);
    coarser.push_back(std::move(level));
    // Repointed after push_back, so a reallocation of coarser leaves nothing dangling.
    below = &coarser.back();
  }
}

// Returns the largest block in [first, last) after clamping last; an empty range gives 0. With a
// fan-out of 8, the range 3..45 reads blocks 3–7 and 40–44 directly, then values 1–4 of the first
// coarser level, which cover blocks 8–39.
float WaveformEnvelope::largest(size_t first, size_t last) const {
  float peak = 0;
  last = std::min(last, blocks.size());
  for (size_t level = 0; first < last; ++level) {
    const std::vector<float>& values = level == 0 ? blocks : coarser[level - 1];
    // Few left, or no coarser level: read them all.
    if (last - first <= 2 * kFanOut || level == coarser.size()) {
      for (size_t i = first; i < last; ++i) peak = std::max(peak, values[i]);
      break;
    }
    // The ragged ends here, the aligned middle one level up.
    for (; first % kFanOut != 0; ++first) peak = std::max(peak, values[first]);
    // The level's last group may be partial, but its coarser value covers exactly those blocks, so
    // an end at the level's size climbs unaligned.
    for (; last % kFanOut != 0 && last != values.size(); --last) peak = std::max(peak, values[last - 1]);
    first /= kFanOut;
    // Rounds up, so a partial final group maps to the last coarser value.
    last = (last + kFanOut - 1) / kFanOut;
  }
  return peak;
}

// Counts reserved capacity, the cache's measure of memory.
size_t WaveformEnvelope::byteSize() const {
  size_t bytes = sizeof(*this) + blocks.capacity() * sizeof(float);
  for (const auto& level : coarser) bytes += sizeof(level) + level.capacity() * sizeof(float);
  return bytes;
}

WaveformEnvelope decodeWaveformEnvelope(const fs::path& file, const CancelToken& cancel) {
  const std::string name = file.filename().string();
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) throw Error("Media file not found: " + file.string());
  std::string failure;
  MediaInput input = openMediaInput(file, failure);
  if (!input) throw Error("Cannot read the sound of " + name + ": " + failure);
  AVFormatContext* context = input.get();
  if (avformat_find_stream_info(context, nullptr) < 0) throw Error("Cannot read the sound of " + name);

  const AVCodec* decoder = nullptr;
  const int stream = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (stream < 0 || !decoder) throw Error("No sound in " + name);
  for (unsigned i = 0; i < context->nb_streams; ++i)
    if (static_cast<int>(i) != stream) context->streams[i]->discard = AVDISCARD_ALL;

  CodecContextPtr codec(avcodec_alloc_context3(decoder));
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!codec || !packet || !frame) throw Error("Cannot read the sound of " + name + ": out of memory");
  if (avcodec_parameters_to_context(codec.get(), context->streams[stream]->codecpar) < 0 ||
      avcodec_open2(codec.get(), decoder, nullptr) < 0)
    throw Error("Cannot decode the sound of " + name);
  const int sampleRate = codec->sample_rate;
  const int channels = codec->ch_layout.nb_channels;
  // A zero rate or channel count gives no block timing.
  if (sampleRate <= 0 || channels <= 0) throw Error("Cannot decode the sound of " + name);

  EnvelopeBuilder builder(blockSamples(sampleRate));
  float scale = formatScale(codec->sample_fmt);
  auto drain = [&] {
    while (avcodec_receive_frame(codec.get(), frame.get()) == 0) {
      if (frame->nb_samples > 0) {
        scale = formatScale(static_cast<AVSampleFormat>(frame->format));
        // Falls back to the stream's channel count when the frame has no layout.
        builder.addFrame(frame.get(), frame->ch_layout.nb_channels > 0 ? frame->ch_layout.nb_channels : channels);
      }
      av_frame_unref(frame.get());
    }
  };
  int packets = 0;
  while (av_read_frame(context, packet.get()) >= 0) {
    if (packet->stream_index == stream) {
      // A damaged packet is skipped: the rest of the sound still draws.
      if (avcodec_send_packet(codec.get(), packet.get()) >= 0) drain();
    }
    av_packet_unref(packet.get());
    if (++packets % 256 == 0) cancel.throwIfCancelled();
  }
  // A null packet makes the decoder release the frames it still holds at the end of the file.
  avcodec_send_packet(codec.get(), nullptr);
  drain();
  return builder.finish(sampleRate, scale);
}

// Splits `seconds` (by default the duration) evenly; bars that start past the end stay 0.
std::vector<float> waveformBars(const WaveformEnvelope& envelope, int bars, std::optional<double> seconds) {
  std::vector<float> out(static_cast<size_t>(std::max(0, bars)), 0.0f);
  const double span = seconds.value_or(envelope.durationSeconds);
  const auto& blocks = envelope.blocks;
  if (bars <= 0 || !(span > 0) || !std::isfinite(span) || blocks.empty() || !(envelope.blockSeconds > 0)) return out;
  const double barSeconds = span / bars;
  const double count = static_cast<double>(blocks.size());
  for (int i = 0; i < bars; ++i) {
    const double from = i * barSeconds, to = (i + 1) * barSeconds;
    if (from >= envelope.durationSeconds) break;  // the rest lie past the end
    // The blocks the bar touches; a small tolerance keeps a bar on a block edge out of its neighbour.
    const double first = std::floor(from / envelope.blockSeconds + 1e-6);
    // Reads at least one block, for bars narrower than a block.
    const double last = std::max(first + 1, std::ceil(to / envelope.blockSeconds - 1e-6));
    // Clamped to the blocks held, so a span longer than the sound reads up to the last block.
    const auto b0 = static_cast<size_t>(std::min(first, count - 1));
    const auto b1 = static_cast<size_t>(std::min(last, count));
    out[i] = envelope.largest(b0, std::max(b1, b0 + 1));
  }
  return out;
}

WaveformPeaks WaveformCache::peaks(const fs::path& file, int bars, std::optional<double> seconds,
                                   const CancelToken& cancel) {
  const auto envelope = envelopeOf(file, cancel);
  return {waveformBars(*envelope, bars, seconds), envelope->durationSeconds};
}

std::shared_ptr<const WaveformEnvelope> WaveformCache::envelopeOf(const fs::path& file, const CancelToken& cancel) {
  std::error_code ec;
  // Keyed by the canonical path so spellings of one file share an entry; size and time reveal a
  // changed file.
  const fs::path resolved = fs::canonical(file, ec);
  if (ec || !fs::is_regular_file(resolved, ec)) throw Error("Media file not found: " + file.string());
  const uintmax_t size = fs::file_size(resolved, ec);
  const int64_t modified = fs::last_write_time(resolved, ec).time_since_epoch().count();
  const std::string key = resolved.string();

  std::unique_lock lock(mutex_);
  auto it = entries_.find(key);
  std::shared_ptr<Entry> entry;
  // Reuses the entry when the file is unchanged and its decode is running or has succeeded.
  if (it != entries_.end() && it->second->size == size && it->second->modified == modified &&
      (!it->second->done || it->second->envelope)) {
    entry = it->second;
    // Moves the entry to the front, the most recent end of recent_.
    recent_.splice(recent_.begin(), recent_, entry->recent);
    while (!entry->done) {
      decoded_.wait_for(lock, std::chrono::milliseconds(100));
      cancel.throwIfCancelled();
    }
    // Waiters get the same error as the ask that decoded.
    if (!entry->envelope) throw Error(entry->error);
    return entry->envelope;
  }
  // New, changed or failed before: decode (again).
  if (it != entries_.end()) {
    bytes_ -= it->second->envelope ? it->second->envelope->byteSize() : 0;
    recent_.erase(it->second->recent);
    entries_.erase(it);
  }
  entry = std::make_shared<Entry>();
  entry->size = size;
  entry->modified = modified;
  recent_.push_front(key);
  entry->recent = recent_.begin();
  entries_[key] = entry;
  ++decodes_;
  // Decodes outside the lock, so other files are served meanwhile.
  lock.unlock();

  std::shared_ptr<const WaveformEnvelope> envelope;
  std::string error;
  try {
    // Others may wait for this decode: it is not cut short by this ask's cancel.
    envelope = std::make_shared<const WaveformEnvelope>(decodeWaveformEnvelope(resolved));
  } catch (const std::exception& e) {
    error = e.what();
  }

  lock.lock();
  entry->done = true;
  entry->envelope = envelope;
  entry->error = error;
  // Still the cache's entry (not replaced by a newer version of the file meanwhile)?
  if (auto now = entries_.find(key); now != entries_.end() && now->second == entry) {
    if (envelope) {
      bytes_ += envelope->byteSize();
      evictOverBound(key);
    } else {
      // A failed decode is not kept, so the next ask tries again; waiters hold their own pointer
      // to the entry and still read its error.
      recent_.erase(entry->recent);
      entries_.erase(now);
    }
  }
  decoded_.notify_all();
  lock.unlock();
  if (!envelope) throw Error(error);
  // Checked only after publishing, so a cancelled ask still leaves the envelope cached.
  cancel.throwIfCancelled();
  return envelope;
}

// Evicts least recent entries until bytes_ is within maxBytes_, skipping `keep` and any entry
// still decoding.
void WaveformCache::evictOverBound(const std::string& keep) {
  auto evict = [this](std::list<std::string>::iterator at) {
    auto found = entries_.find(*at);
    // A finished entry in the map always has an envelope, because failures are removed as they
    // finish.
    bytes_ -= found->second->envelope->byteSize();
    entries_.erase(found);
    return recent_.erase(at);
  };
  // Oldest first, never one still decoding.
  for (auto at = recent_.end(); bytes_ > maxBytes_ && at != recent_.begin();) {
    --at;
    if (*at == keep || !entries_.at(*at)->done) continue;
    // erase returns the next position, and the next round steps back from it to the next older
    // entry.
    at = evict(at);
  }
  // An envelope larger than the whole bound is answered but not kept.
  if (bytes_ > maxBytes_) evict(entries_.at(keep)->recent);
}

size_t WaveformCache::decodes() const {
  std::lock_guard lock(mutex_);
  return decodes_;
}

size_t WaveformCache::cachedBytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace tavrin

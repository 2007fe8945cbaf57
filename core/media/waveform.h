#pragma once
// Waveforms of sound for the timeline's clips. A file's first channel is decoded once into a
// fine envelope (the largest absolute sample of every block of about 2.5 ms); any number of bars over any
// stretch of the source is then answered from the envelope, never from the samples. Envelopes
// are cached per file (path, size, modification time) within a memory bound, least recently
// used first out.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"

namespace tavrin {

struct WaveformEnvelope {
  static constexpr size_t kFanOut = 8;

  double blockSeconds = 0;     // the stretch of the source each block covers
  double durationSeconds = 0;  // the decoded length
  std::vector<float> blocks;   // the largest absolute sample of each block, 0..1
  // Maxima of kFanOut blocks, of kFanOut of those, and so on: a bar over a long stretch reads a
  // few values per level instead of every block.
  std::vector<std::vector<float>> coarser;

  // Builds `coarser` from `blocks`.
  void summarise();
  // The largest block in [first, last).
  float largest(size_t first, size_t last) const;
  size_t byteSize() const;
};

// Decodes the first channel of the file's main sound stream. Throws Error when the file cannot
// be read or holds no sound, CancelledError when `cancel` fires.
WaveformEnvelope decodeWaveformEnvelope(const std::filesystem::path& file, const CancelToken& cancel = {});

// `bars` bars, each the largest value in an equal share of the source's first `seconds` (the
// whole source when nothing is given); a bar that starts past the source's end is 0.
std::vector<float> waveformBars(const WaveformEnvelope& envelope, int bars, std::optional<double> seconds = {});

struct WaveformPeaks {
  std::vector<float> peaks;
  double durationSeconds = 0;
};

class WaveformCache {
 public:
  // 64 MB hold about ten hours of sound (400 blocks of 4 bytes a second, and a seventh more for
  // the coarser levels).
  static constexpr size_t kDefaultMaxBytes = size_t{64} << 20;

  explicit WaveformCache(size_t maxBytes = kDefaultMaxBytes) : maxBytes_(maxBytes) {}

  // The bars of a file the caller may read. Asks for the same file at the same time share one
  // decode; a file whose size or modification time changed is decoded again. The decode itself
  // runs to its end once started (another ask may be waiting for it); `cancel` ends this ask's
  // wait. Throws as decodeWaveformEnvelope does.
  WaveformPeaks peaks(const std::filesystem::path& file, int bars, std::optional<double> seconds = {},
                      const CancelToken& cancel = {});

  // How many decodes have been started (tests).
  size_t decodes() const;
  size_t cachedBytes() const;

 private:
  struct Entry {
    uintmax_t size = 0;
    int64_t modified = 0;
    std::shared_ptr<const WaveformEnvelope> envelope;  // null while decoding
    std::string error;                                 // why the decode failed
    bool done = false;
    std::list<std::string>::iterator recent;
  };

  std::shared_ptr<const WaveformEnvelope> envelopeOf(const std::filesystem::path& file, const CancelToken& cancel);
  void evictOverBound(const std::string& keep);

  const size_t maxBytes_;
  mutable std::mutex mutex_;
  std::condition_variable decoded_;
  std::map<std::string, std::shared_ptr<Entry>> entries_;  // by resolved path
  std::list<std::string> recent_;                          // most recently used first
  size_t bytes_ = 0;
  size_t decodes_ = 0;
};

}  // namespace tavrin

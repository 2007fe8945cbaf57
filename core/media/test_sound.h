#pragma once
// Sound files made by the media tests and benchmarks: 16-bit PCM WAV in stretches of known
// loudness, so the expected waveform bars are known exactly.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin::test {

struct SoundStretch {
  double seconds;
  int16_t peak;         // the largest absolute sample of the stretch (on the first channel)
  bool square = true;   // a square wave reaches its peak on every sample; else a 440 Hz sine
};

// The first channel follows `stretches`; any further channels hold full-scale noise, which a
// waveform of the first channel must not show.
inline void writeTestWav(const std::filesystem::path& path, const std::vector<SoundStretch>& stretches,
                         int sampleRate = 8000, int channels = 2) {
  uint64_t frames = 0;
  for (const auto& s : stretches) frames += static_cast<uint64_t>(std::llround(s.seconds * sampleRate));
  const auto dataBytes = static_cast<uint32_t>(frames * channels * 2);
  std::string header = "RIFF";
  auto put = [&header](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) header.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  put(36 + dataBytes, 4);
  header += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(static_cast<uint32_t>(channels), 2);
  put(static_cast<uint32_t>(sampleRate), 4);
  put(static_cast<uint32_t>(sampleRate * channels * 2), 4);
  put(static_cast<uint32_t>(channels * 2), 2);
  put(16, 2);
  header += "data";
  put(dataBytes, 4);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  std::vector<int16_t> chunk;
  uint32_t noise = 12345;
  for (const auto& s : stretches) {
    const auto n = static_cast<uint64_t>(std::llround(s.seconds * sampleRate));
    chunk.clear();
    for (uint64_t i = 0; i < n; ++i) {
      int sample = 0;
      if (s.square) sample = (i / 20) % 2 ? s.peak : -s.peak;
      else sample = static_cast<int>(std::lround(s.peak * std::sin(2 * M_PI * 440.0 * i / sampleRate)));
      // A negative peak of -32768 is the only way to reach full scale.
      if (s.square && s.peak == 32767 && sample < 0) sample = -32768;
      chunk.push_back(static_cast<int16_t>(sample));
      for (int c = 1; c < channels; ++c) {
        noise = noise * 1664525u + 1013904223u;
        chunk.push_back(static_cast<int16_t>(noise >> 16));
      }
      if (chunk.size() >= 1 << 16) {
        out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 2));
        chunk.clear();
      }
    }
    out.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(chunk.size() * 2));
  }
}

}  // namespace tavrin::test

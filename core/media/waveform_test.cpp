// Waveform bars of real sound files: decoded once into an envelope, answered for any number of
// bars over any stretch, and cached per file until the file changes.
#include "core/media/waveform.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "core/base/atomic_file.h"
#include "core/base/error.h"
#include "core/media/test_sound.h"
#include "core/testsupport/temp_dir.h"
#include "tools/sim/comfyui_outputs.h"

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// 0.5, 0.25, silence, full scale: one second each, on the first of two channels.
const std::vector<test::SoundStretch> kFourSeconds = {{1, 16384}, {1, 8192}, {1, 0}, {1, 32767}};

TEST(Waveform, BarsAreTheLoudestSampleOfEachShare) {
  test::TempDir dir;
  test::writeTestWav(dir / "four.wav", kFourSeconds);
  const WaveformEnvelope envelope = decodeWaveformEnvelope(dir / "four.wav");
  EXPECT_DOUBLE_EQ(envelope.durationSeconds, 4);
  struct Case {
    int bars;
    std::optional<double> seconds;
    std::vector<float> expected;
  };
  const std::vector<Case> cases = {
      {4, {}, {0.5, 0.25, 0, 1}},
      {8, {}, {0.5, 0.5, 0.25, 0.25, 0, 0, 1, 1}},
      {2, {}, {0.5, 1}},
      {3, 1.5, {0.5, 0.5, 0.25}},  // the first 1.5 s only
      {1, 0.5, {0.5}},
      {4, 8, {0.5, 1, 0, 0}},      // past the source's end: 0
      {2, 1000, {1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bars);
    EXPECT_EQ(waveformBars(envelope, c.bars, c.seconds), c.expected);
  }
}

// A bar over a long stretch reads the coarser levels; it must find what a scan of every block
// finds, for ranges of any alignment, up to the ragged end.
TEST(Waveform, LongStretchesFindTheSameLargestBlock) {
  WaveformEnvelope envelope;
  uint32_t seed = 7;
  for (int i = 0; i < 5000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    envelope.blocks.push_back(static_cast<float>(seed >> 8) / 16777216.0f);
  }
  envelope.summarise();
  for (int k = 0; k < 2000; ++k) {
    seed = seed * 1664525u + 1013904223u;
    const size_t first = seed % 5000;
    seed = seed * 1664525u + 1013904223u;
    const size_t last = std::min<size_t>(5000, first + 1 + seed % (k % 2 ? 5000 : 40));
    const float scanned = *std::max_element(envelope.blocks.begin() + first, envelope.blocks.begin() + last);
    ASSERT_EQ(envelope.largest(first, last), scanned) << first << ".." << last;
  }
}

TEST(Waveform, ReadsSinesAndTheFirstChannelOfAnyRate) {
  test::TempDir dir;
  // A sine peaks between samples; the far channel is loud noise that must not show.
  test::writeTestWav(dir / "sine.wav", {{0.5, 16384, false}, {0.5, 4096, false}}, 44100, 2);
  // (Bars are as fine as the envelope's 2.5 ms blocks: the two around the change are left out.)
  const auto bars = waveformBars(decodeWaveformEnvelope(dir / "sine.wav"), 4);
  ASSERT_EQ(bars.size(), 4u);
  EXPECT_NEAR(bars[0], 0.5, 0.01);
  EXPECT_NEAR(bars[3], 0.125, 0.01);

  // At 22.05 kHz blocks are a 350th of a second: a change at 1.5 s falls between two blocks.
  test::writeTestWav(dir / "mono.wav", {{1.5, 16384}, {1.5, 8192}}, 22050, 1);
  EXPECT_EQ(waveformBars(decodeWaveformEnvelope(dir / "mono.wav"), 2), (std::vector<float>{0.5, 0.25}));

  // The simulator's voice lines (mono, 22.05 kHz) read too.
  writeFileAtomic(dir / "line.wav", sim::makeWav(1.5));
  const auto line = decodeWaveformEnvelope(dir / "line.wav");
  EXPECT_NEAR(line.durationSeconds, 1.5, 0.001);
  EXPECT_NEAR(waveformBars(line, 1)[0], 0.3, 0.01);
}

TEST(Waveform, FilesWithoutSoundAreRefused) {
  test::TempDir dir;
  writeFileAtomic(dir / "notes.wav", "not a sound at all");
  sim::writeMp4(dir / "silent.mp4", 64, 48, 4);
  struct Case {
    fs::path file;
    std::string message;
  };
  for (const auto& c : {Case{dir / "notes.wav", "Cannot read the sound of notes.wav"},
                        Case{dir / "silent.mp4", "No sound in silent.mp4"},
                        Case{dir / "missing.wav", "Media file not found"}}) {
    try {
      decodeWaveformEnvelope(c.file);
      ADD_FAILURE() << c.file;
    } catch (const Error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
    }
  }
}

TEST(Waveform, TheCacheDecodesOncePerVersionOfAFile) {
  test::TempDir dir;
  const fs::path file = dir / "voice.wav";
  test::writeTestWav(file, kFourSeconds);
  WaveformCache cache;
  // Asks at the same time share one decode.
  std::vector<std::future<WaveformPeaks>> asks;
  for (int i = 0; i < 4; ++i) asks.push_back(std::async(std::launch::async, [&] { return cache.peaks(file, 4); }));
  for (auto& a : asks) EXPECT_EQ(a.get().peaks, (std::vector<float>{0.5, 0.25, 0, 1}));
  EXPECT_EQ(cache.peaks(file, 2, 8).peaks, (std::vector<float>{1, 0}));
  EXPECT_EQ(cache.peaks(file, 1).durationSeconds, 4);
  EXPECT_EQ(cache.decodes(), 1u);

  // Rewritten (a new modification time): decoded again.
  test::writeTestWav(file, {{2, 32767}});
  fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(2));
  const WaveformPeaks changed = cache.peaks(file, 4);
  EXPECT_EQ(changed.peaks, (std::vector<float>{1, 1, 1, 1}));
  EXPECT_EQ(changed.durationSeconds, 2);
  EXPECT_EQ(cache.decodes(), 2u);

  // A failed decode is not kept: the file may be fixed.
  writeFileAtomic(dir / "later.wav", "still downloading");
  EXPECT_THROW(cache.peaks(dir / "later.wav", 4), Error);
  test::writeTestWav(dir / "later.wav", {{1, 8192}});
  EXPECT_EQ(cache.peaks(dir / "later.wav", 1).peaks, std::vector<float>{0.25});
}

TEST(Waveform, TheCacheKeepsWithinItsBoundNewestFirst) {
  test::TempDir dir;
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) test::writeTestWav(dir / name, {{10, 16384}});
  const size_t one = decodeWaveformEnvelope(dir / "a.wav").byteSize();
  WaveformCache cache(2 * one);
  cache.peaks(dir / "a.wav", 1);
  cache.peaks(dir / "b.wav", 1);
  cache.peaks(dir / "a.wav", 1);  // a is now the newer
  cache.peaks(dir / "c.wav", 1);  // b goes
  EXPECT_EQ(cache.decodes(), 3u);
  EXPECT_LE(cache.cachedBytes(), 2 * one);
  cache.peaks(dir / "a.wav", 1);
  cache.peaks(dir / "c.wav", 1);
  EXPECT_EQ(cache.decodes(), 3u);
  cache.peaks(dir / "b.wav", 1);
  EXPECT_EQ(cache.decodes(), 4u);

  // Larger than the whole bound: answered, not kept.
  WaveformCache tiny(one / 2);
  EXPECT_EQ(tiny.peaks(dir / "a.wav", 1).peaks, std::vector<float>{0.5});
  EXPECT_EQ(tiny.cachedBytes(), 0u);
}

}  // namespace
}  // namespace tavrin

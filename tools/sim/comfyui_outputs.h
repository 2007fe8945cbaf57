#pragma once
// The files a simulated ComfyUI job leaves behind: real PNG, WAV and MP4 files, so clients can
// decode, measure and show what they download.
#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin::sim {

// An RGB PNG of any size: a vertical gradient from the given colour to black.
std::string makePng(int width, int height, uint8_t r, uint8_t g, uint8_t b);

// Mono 16-bit PCM WAV holding a sine tone.
std::string makeWav(double seconds, double frequency = 440.0, int sampleRate = 22050);

// An MPEG-4 Part 2 video in an MP4 container (libavcodec's built-in encoder): `frames`
// frames of a moving gradient at 8 fps. Throws std::runtime_error when encoding fails.
void writeMp4(const std::filesystem::path& path, int width, int height, int frames = 16);

}  // namespace tavrin::sim

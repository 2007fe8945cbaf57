#pragma once
// The files a simulated ComfyUI job leaves behind: real PNG, WAV and MP4 files, so clients can
// decode, measure and show what they download.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/media/picture.h"

namespace tavrin::sim {

// An RGB PNG of any size: a vertical gradient from the given colour to black.
std::string makePng(int width, int height, uint8_t r, uint8_t g, uint8_t b);

// An RGB PNG of width × height holding `sources` tiled in a grid (as many columns as the square
// root of their number, rounded up), each stretched over its cell and laid on white: a test
// reading the result sees which pictures the job was given. No sources: makePng's gradient.
std::string tiledPng(int width, int height, const std::vector<Picture>& sources);

// Mono 16-bit PCM WAV holding a sine tone.
std::string makeWav(double seconds, double frequency = 440.0, int sampleRate = 22050);

// A clip of `frames` frames at 8 fps (clip_writer.h), its index at the end as a plain muxer
// writes it, so a copy cut short has none. Throws std::runtime_error when encoding fails.
void writeMp4(const std::filesystem::path& path, int width, int height, int frames = 16);

}  // namespace tavrin::sim

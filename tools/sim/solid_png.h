#pragma once
// Small pictures for simulators to serve (banners, icons) without an image library.
#include <cstdint>
#include <string>

namespace tavrin::sim {

// A solid-colour RGB PNG, stored without compression: keep it small (a few thousand pixels).
std::string solidPng(int width, int height, uint8_t r, uint8_t g, uint8_t b);

}  // namespace tavrin::sim

// A frame inside the renderer, before it is mapped into the plug-in's
// channels: three full-resolution planes (Y, Cb, Cr) whose samples are signed
// offsets from the mid-level of the clip's bit depth, in sixteenths of a
// sample step. Sixteenths hold chroma interpolation and colour conversion
// exactly enough that an 8-bit sample never loses a fraction.
#pragma once

#include <cstdint>
#include <vector>

namespace vandrel::render {

constexpr int32_t kFineSteps = 16;  // fine units per sample step

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> planes[3];

  void Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    for (auto& plane : planes) plane.assign(static_cast<size_t>(w) * h, 0);
  }
};

// A frame as written: three full-resolution planes of unsigned samples at the
// clip's bit depth.
struct SampleFrame {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint16_t> planes[3];

  void Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    for (auto& plane : planes) plane.assign(static_cast<size_t>(w) * h, 0);
  }
};

}  // namespace vandrel::render

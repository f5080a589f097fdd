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

// Three full-resolution planes of one sample type.
template <class Sample>
struct Planes {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Sample> planes[3];

  void Resize(int32_t w, int32_t h) {
    width = w;
    height = h;
    for (auto& plane : planes) plane.assign(static_cast<size_t>(w) * h, 0);
  }
};

using Picture = Planes<int32_t>;

// A frame as written: unsigned samples at the clip's bit depth.
using SampleFrame = Planes<uint16_t>;

}  // namespace vandrel::render

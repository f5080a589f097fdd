// Frames inside the renderer.
//
// A Picture is what the plug-in's channels are made from: three
// full-resolution planes (Y, Cb, Cr) of 16-bit samples, whatever the clip's
// depth, a sample v of depth d standing as v << (16 - d). Chroma brought up
// from 4:2:0 and colours converted from RGB keep their fractions in the low
// bits, down to 1/256 of an 8-bit step.
#pragma once

#include <cstdint>
#include <vector>

#include "render/video_format.h"

namespace vandrel::render {

constexpr int32_t kPictureDepth = 16;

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

using Picture = Planes<uint16_t>;

// A filtered frame: unsigned samples at the clip's bit depth, 4:4:4.
using SampleFrame = Planes<uint16_t>;

// A frame as stored or written: its planes at their own sizes (chroma
// subsampled as the layout says), samples at the layout's depth.
struct YuvFrame {
  FrameLayout layout;
  std::vector<uint16_t> planes[3];

  void Resize(const FrameLayout& to) {
    layout = to;
    for (int32_t p = 0; p < 3; ++p)
      planes[p].resize(static_cast<size_t>(to.PlaneWidth(p)) * to.PlaneHeight(p));
  }
};

}  // namespace vandrel::render

// An output frame as it travels from its converter to the writers: three
// planes of samples where they lie, and the one FrameLayout that says how
// many samples each plane has and how wide they are. Containers add their
// own framing (YUV4MPEG2's "FRAME" line, an encoder's frame) only where the
// frame is written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "render/base/video_format.h"

namespace vandrel::render {

// A view: it owns no samples. Writers only read through it; the converter
// that fills it writes.
struct PlanarFrame {
  FrameLayout layout;
  uint8_t* planes[3] = {};    // each plane's first line: Y', Cb, Cr
  ptrdiff_t strides[3] = {};  // bytes from one line of the plane to the next

  // The bytes of one line of `plane` that hold samples (native-endian words
  // above 8 bits).
  size_t LineBytes(int32_t plane) const {
    return static_cast<size_t>(layout.PlaneWidth(plane)) * BytesPerSample(layout.bit_depth);
  }
};

// A packed frame: the planes one after another, each line right after the
// one before. This is how the renderer keeps its output frames, and how a
// YUV4MPEG2 stream stores a frame after its "FRAME" line.
inline size_t PackedPlaneBytes(const FrameLayout& layout, int32_t plane) {
  return static_cast<size_t>(layout.PlaneWidth(plane)) * static_cast<size_t>(layout.PlaneHeight(plane)) *
         BytesPerSample(layout.bit_depth);
}

inline size_t PackedFrameBytes(const FrameLayout& layout) {
  return PackedPlaneBytes(layout, 0) + 2 * PackedPlaneBytes(layout, 1);
}

// The planes of the packed frame at `bytes`, which holds PackedFrameBytes(layout).
inline PlanarFrame PackedPlanes(const FrameLayout& layout, uint8_t* bytes) {
  PlanarFrame frame;
  frame.layout = layout;
  for (int32_t p = 0; p < 3; ++p) {
    frame.planes[p] = bytes;
    frame.strides[p] = static_cast<ptrdiff_t>(frame.LineBytes(p));
    bytes += PackedPlaneBytes(layout, p);
  }
  return frame;
}

}  // namespace vandrel::render

// The conversions between the clip's own formats and pictures, through zimg:
// chroma brought up to 4:4:4 and back down where the layout sites it, depth
// changes, and RGB photos to Y'CbCr. One converter serves frames of one
// layout; it keeps its zimg graph and scratch, so each worker holds its own.
#pragma once

#include <cstdint>
#include <memory>

#include "render/image_io.h"
#include "render/picture.h"
#include "render/video_format.h"

namespace vandrel::render {

class ZimgGraph;

// Frames of one layout to pictures (4:4:4, 16 bits). Chroma is interpolated
// linearly between the two nearest chroma samples of each axis, taken where
// the layout sites them, the edge sample repeated beyond the picture; luma
// and 4:4:4 chroma are only shifted up, so they come back exactly.
class PictureMaker {
 public:
  explicit PictureMaker(const FrameLayout& layout);
  ~PictureMaker();
  // Samples of up to 8 bits come as bytes, deeper ones as words.
  void Make(const PlaneView planes[3], Picture& picture);

 private:
  FrameLayout layout_;
  std::unique_ptr<ZimgGraph> graph_;
};

// Filtered 4:4:4 frames to frames of a subsampled layout. Each chroma
// sample is a linear (tent) average of the full-resolution chroma around
// where it sits, so a flat area stays flat, a ramp stays the same ramp, and
// nothing moves. The chroma is taken from `chroma`, a picture (16 bits),
// and rounded to the layout's depth once averaged; luma from `frame`, at the
// layout's depth.
class FrameSubsampler {
 public:
  explicit FrameSubsampler(const FrameLayout& layout);
  ~FrameSubsampler();
  void Subsample(const SampleFrame& frame, const Picture& chroma, YuvFrame& out);

 private:
  FrameLayout layout_;
  std::unique_ptr<ZimgGraph> graph_;
};

// A photo's gamma-encoded R'G'B' to a picture with BT.709's matrix in studio
// range (kStillColour), at the image's depth.
void RgbToPicture(const RgbImage& image, Picture& picture);

}  // namespace vandrel::render

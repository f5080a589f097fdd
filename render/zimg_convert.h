// The conversions between the clip's own formats and the renderer's 4:4:4
// frames, through zimg: chroma brought up to 4:4:4 and back down where the
// layout sites it, and RGB photos to Y'CbCr. A converter serves frames of
// one layout; it is immutable once made and may be used by several threads
// at once (each thread keeps its own scratch).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/image_io.h"
#include "render/picture.h"
#include "render/video_format.h"

namespace vandrel::render {

class ZimgGraph;

// Frames stored in one layout to pictures (4:4:4 fine values, see
// picture.h). Chroma is interpolated linearly between the two nearest
// chroma samples of each axis, taken where the layout sites them, the edge
// sample repeated beyond the picture; luma and 4:4:4 chroma come through
// exactly.
class PictureMaker {
 public:
  explicit PictureMaker(const FrameLayout& layout);
  ~PictureMaker();
  // Samples of up to 8 bits come as bytes, deeper ones as words.
  void Make(const PlaneView planes[3], Picture& picture) const;

 private:
  FrameLayout layout_;
  std::unique_ptr<ZimgGraph> graph_;
};

// Filtered 4:4:4 frames to YUV4MPEG2 frames ("FRAME" line and planes) of a
// layout. Each subsampled chroma sample is a linear (tent) average of the
// full-resolution chroma around where it sits, so a flat area stays flat, a
// ramp stays the same ramp, and nothing moves. Luma (and 4:4:4 chroma) is
// taken from `samples`, at the layout's depth; subsampled chroma from
// `wide_chroma`, planes 1 and 2 of 16-bit samples (v << (16 - depth) for a
// sample v, with fractions below), and rounded once averaged.
class FrameEncoder {
 public:
  explicit FrameEncoder(const FrameLayout& layout);
  ~FrameEncoder();
  const FrameLayout& layout() const { return layout_; }
  void Encode(const SampleFrame& samples, const Planes<uint16_t>& wide_chroma, std::vector<uint8_t>& bytes) const;

 private:
  FrameLayout layout_;
  std::unique_ptr<ZimgGraph> graph_;  // null for 4:4:4
};

// A photo's gamma-encoded R'G'B' to a picture with BT.709's matrix in studio
// range (kStillColour), at the image's depth.
void RgbToPicture(const RgbImage& image, Picture& picture);

}  // namespace vandrel::render

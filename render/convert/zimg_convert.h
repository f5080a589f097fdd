// The conversions between the clip's own formats and the renderer's 4:4:4
// frames, through zimg: chroma brought up to 4:4:4 and back down where the
// layout sites it, and RGB photos to Y'CbCr. A converter serves frames of
// one layout; it is immutable once made and may be used by several threads
// at once (each thread keeps its own scratch).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/convert/channels.h"
#include "render/formats/image_io.h"
#include "render/base/picture.h"
#include "render/base/planar_frame.h"
#include "render/base/video_format.h"

namespace vandrel::render {

class ZimgGraph;
class ZimgPlaneGraph;

// How R'G'B' planes come: bytes (1) or words (2).
struct RgbInput {
  int32_t sample_bytes;
};

// Frames stored in one layout to pictures (4:4:4 fine values, see
// picture.h). Subsampled chroma is interpolated by zimg with Lanczos-3 from
// its samples where the layout sites them; luma and 4:4:4 chroma come
// through exactly. YUV4MPEG2 frames and decoded video take this one way.
class PictureMaker {
 public:
  explicit PictureMaker(const FrameLayout& layout);
  // R'G'B' planes (R, G, B; full range, the layout's size and depth) to
  // Y'CbCr with kStillColour's matrix, in studio range.
  PictureMaker(const FrameLayout& layout, RgbInput rgb);
  ~PictureMaker();
  // Samples of up to 8 bits come as bytes, deeper ones as words.
  void Make(const PlaneView planes[3], Picture& picture) const;
  // The same picture mapped straight into `pass`'s channels, lines `stride`
  // pixels apart, a few lines at a time: bit for bit what Make and
  // ChannelMapping::ToChannels give, without the whole picture in between.
  void MakeChannels(const PlaneView planes[3], const ChannelMapping& mapping, int32_t pass, PixelTriplet* out,
                    ptrdiff_t stride) const;

 private:
  FrameLayout layout_;
  std::unique_ptr<ZimgGraph> graph_;
};

// Filtered full-resolution chroma to the chroma planes of a subsampled
// layout. Each chroma sample is a Lanczos-3 average of the chroma around
// where it sits, the kernel widened to the two luma samples that a chroma
// sample spans: a flat area stays flat, and nothing moves. The chroma comes as 16-bit samples (v << (16 -
// depth) for a sample v, with fractions below) and is rounded to the
// layout's depth once averaged.
class FrameEncoder {
 public:
  explicit FrameEncoder(const FrameLayout& layout);
  ~FrameEncoder();
  // Line y of full-resolution chroma plane 1 or 2, in this thread's own
  // buffer, for the caller to fill with 16-bit samples.
  uint16_t* WideLine(int32_t plane, int32_t y) const;
  // This thread's full-resolution chroma, subsampled into `out`'s Cb and Cr
  // planes.
  void EncodeChroma(const PlanarFrame& out) const;

 private:
  FrameLayout layout_;
  ptrdiff_t wide_stride_;  // bytes between the lines of a wide plane
  std::unique_ptr<ZimgPlaneGraph> graph_;
};

// A photo's gamma-encoded R'G'B' to a picture with BT.709's matrix in studio
// range (kStillColour), at the image's depth.
void RgbToPicture(const RgbImage& image, Picture& picture);

}  // namespace vandrel::render

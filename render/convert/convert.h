// The two conversions of every frame, kept apart from reading and writing:
// a frame as the clip read it into the plug-in's channels for one pass, and
// the filtered channels into the bytes of an output frame. Both run on the
// worker threads, several frames at a time, so the converters are immutable
// once made.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/host_records.h"
#include "render/convert/channels.h"
#include "render/base/frame_bytes.h"
#include "render/base/picture.h"
#include "render/base/planar_frame.h"
#include "render/base/video_format.h"

namespace vandrel::render {

// One frame as the clip read it: the stored planes of a stream frame, or a
// picture for clips that draw their frames. Converters read only the member
// that their clip fills.
struct SourceFrame {
  int32_t index = 0;                // numbered as in the whole clip
  const uint8_t* stored = nullptr;  // a YUV4MPEG2 frame's planes, "FRAME" line excluded
  FrameBytes bytes;                 // room for them, reused from frame to frame
  // A decoded video frame instead (when planes[0] is set), where its
  // decoder left it: each plane's first line and stride, held by `decoded`
  // until the frame is let go.
  PlaneView planes[3];
  std::shared_ptr<void> decoded;
  Picture picture;
};

class SourceConverter {
 public:
  virtual ~SourceConverter() = default;
  int32_t passes() const { return mapping_.passes(); }
  const ChannelMapping& mapping() const { return mapping_; }
  // Writes the frame's channels for `pass` into lines 0..height-1, columns
  // 0..width-1 of a frame buffer whose lines are `stride` pixels apart.
  virtual void ToChannels(const SourceFrame& frame, int32_t pass, PixelTriplet* out, int32_t stride) const = 0;
  // For a converter whose frames are all alike (a still): writes `pass`'s
  // channels again into lines 0..height-1, columns 0..width-1 only, into a
  // buffer that held them everywhere else, and returns true. Others return
  // false, and every frame is written whole.
  virtual bool RestoreChannels(int32_t /*pass*/, PixelTriplet* /*out*/, int32_t /*stride*/, int32_t /*width*/,
                               int32_t /*height*/) const {
    return false;
  }
  // The frame as 4:4:4 fine values, for the contact sheet.
  virtual void ToPicture(const SourceFrame& frame, Picture& picture) const = 0;

 protected:
  SourceConverter(int32_t bit_depth, const LineKernels& kernels) : mapping_(bit_depth, kernels) {}
  ChannelMapping mapping_;
};

// Frames drawn as pictures, each converted as it comes.
std::unique_ptr<SourceConverter> MakePictureConverter(int32_t bit_depth,
                                                      const LineKernels& kernels = BestLineKernels());

// One picture for every frame (a still image): converted once, here; each
// frame then only copies the channels.
std::unique_ptr<SourceConverter> MakeStillConverter(const Picture& picture, int32_t bit_depth,
                                                    const LineKernels& kernels = BestLineKernels());

class FrameEncoder;

// Filtered channels to the planes of an output frame in the output's
// layout: samples by ChannelMapping::ToSample, subsampled chroma by a
// FrameEncoder from the unrounded values. Two-pass depths keep the first
// pass's channels until the second arrives.
class OutputConverter {
 public:
  // 4:4:4 at this depth and size.
  OutputConverter(int32_t bit_depth, int32_t width, int32_t height,
                  const LineKernels& kernels = BestLineKernels());
  explicit OutputConverter(const FrameLayout& layout, const LineKernels& kernels = BestLineKernels());
  ~OutputConverter();
  int32_t passes() const { return mapping_.passes(); }
  const FrameLayout& layout() const { return layout_; }
  // `record` as the frame callback returned it for `pass`; the last pass
  // writes the frame into `out`'s planes, which are in layout() and may lie
  // anywhere (earlier passes leave them alone). `scratch` is the caller's,
  // one per thread.
  void FromChannels(const FrameRecord& record, int32_t pass, std::vector<PixelTriplet>& scratch,
                    const PlanarFrame& out) const;
  // A converted frame's samples, for the contact sheet; subsampled chroma
  // is repeated over the pixels it covers.
  void ToSamples(const PlanarFrame& frame, SampleFrame& samples) const;

 private:
  ChannelMapping mapping_;
  FrameLayout layout_;
  int32_t width_;
  int32_t height_;
  std::unique_ptr<FrameEncoder> encoder_;  // null for 4:4:4
};

}  // namespace vandrel::render

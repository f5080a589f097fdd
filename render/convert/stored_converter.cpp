/*
 * Adapts a PictureMaker to the SourceConverter interface. Each frame's three planes are found
 * first, either where a decoder left them or packed one after another in a stored YUV4MPEG2 frame.
 * They are then handed to the maker, which writes one pass's channels or a 4:4:4 picture. Both
 * factories build this one class; only the maker's constructor differs, with an RgbInput for
 * R'G'B' frames.
 */
#include "render/convert/stored_converter.h"

#include <cstddef>
#include <cstdint>

#include "render/base/planar_frame.h"

namespace vandrel::render {

namespace {

class StoredConverter : public SourceConverter {
 public:
  StoredConverter(const FrameLayout& layout, const LineKernels& kernels)
      : SourceConverter(layout.bit_depth, kernels), layout_(layout), maker_(layout) {}
  StoredConverter(const FrameLayout& layout, RgbInput rgb, const LineKernels& kernels)
      : SourceConverter(layout.bit_depth, kernels), layout_(layout), maker_(layout, rgb) {}

  void ToChannels(const SourceFrame& frame, int32_t pass, PixelTriplet* out, int32_t stride) const override {
    PlaneView planes[3];
    PlanesOf(frame, planes);
    maker_.MakeChannels(planes, mapping_, pass, out, stride);
  }

  void ToPicture(const SourceFrame& frame, Picture& picture) const override {
    PlaneView planes[3];
    PlanesOf(frame, planes);
    maker_.Make(planes, picture);
  }

 private:
  void PlanesOf(const SourceFrame& frame, PlaneView planes[3]) const {
    // A set first plane marks a decoded frame, whose strides come from its decoder rather than
    // from the layout.
    if (frame.planes[0].data != nullptr) {
      for (int32_t p = 0; p < 3; ++p) planes[p] = frame.planes[p];
      return;
    }
    const uint8_t* plane = frame.stored;
    for (int32_t p = 0; p < 3; ++p) {
      // Stored lines are packed, so a plane's stride is its width in bytes, and the next plane
      // starts PackedPlaneBytes further on.
      planes[p] = {plane, static_cast<ptrdiff_t>(layout_.PlaneWidth(p) * BytesPerSample(layout_.bit_depth))};
      plane += PackedPlaneBytes(layout_, p);
    }
  }

  FrameLayout layout_;
  PictureMaker maker_;
};

}  // namespace

std::unique_ptr<SourceConverter> MakeStoredConverter(const FrameLayout& layout, const LineKernels& kernels) {
  return std::make_unique<StoredConverter>(layout, kernels);
}

std::unique_ptr<SourceConverter> MakeRgbConverter(const FrameLayout& layout, RgbInput rgb,
                                                  const LineKernels& kernels) {
  return std::make_unique<StoredConverter>(layout, rgb, kernels);
}

}  // namespace vandrel::render

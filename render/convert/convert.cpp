/*
 * Converts sources into plug-in channels at a caller's stride and filtered channels back into
 * planar frames, 4:4:4 or subsampled. Decoded Pictures are mapped a line at a time; a still image
 * is mapped once per pass and copied, also into a smaller frame through RestoreChannels.
 * OutputConverter stores luma directly and, for a subsampled layout, hands chroma to a
 * FrameEncoder as 16-bit wide lines, encoded once every line is in. For two-pass depths
 * FromChannels must run for pass 0 and then the last pass with the same scratch.
 */
#include "render/convert/convert.h"

#include <algorithm>
#include <cstring>

#include "render/convert/convert_lines.h"
#include "render/convert/zimg_convert.h"

namespace vandrel::render {

namespace {

class PictureConverter : public SourceConverter {
 public:
  PictureConverter(int32_t bit_depth, const LineKernels& kernels) : SourceConverter(bit_depth, kernels) {}

  void ToChannels(const SourceFrame& frame, int32_t pass, PixelTriplet* out, int32_t stride) const override {
    const Picture& picture = frame.picture;
    for (int32_t y = 0; y < picture.height; ++y) {
      const size_t first = static_cast<size_t>(y) * picture.width;
      const int32_t* const fine[3] = {&picture.planes[0][first], &picture.planes[1][first],
                                      &picture.planes[2][first]};
      // Line y starts stride pixels after line y - 1, so the target may be wider than the picture.
      mapping_.ToChannels(fine, picture.width, pass, out + static_cast<size_t>(y) * stride);
    }
  }

  void ToPicture(const SourceFrame& frame, Picture& picture) const override { picture = frame.picture; }
};

class StillConverter : public SourceConverter {
 public:
  StillConverter(const Picture& picture, int32_t bit_depth, const LineKernels& kernels)
      : SourceConverter(bit_depth, kernels), picture_(picture) {
    const int32_t width = picture.width;
    for (int32_t pass = 0; pass < passes(); ++pass) {
      channels_[pass].resize(static_cast<size_t>(width) * picture.height);
      for (int32_t y = 0; y < picture.height; ++y) {
        const size_t first = static_cast<size_t>(y) * width;
        const int32_t* const fine[3] = {&picture.planes[0][first], &picture.planes[1][first],
                                        &picture.planes[2][first]};
        mapping_.ToChannels(fine, width, pass, &channels_[pass][first]);
      }
    }
  }

  void ToChannels(const SourceFrame&, int32_t pass, PixelTriplet* out, int32_t stride) const override {
    Copy(pass, out, stride, picture_.width, picture_.height);
  }

  // Copies only what both sizes cover: a 1920-wide still restored into a 1280-wide frame fills
  // 1280 columns and leaves the rest untouched.
  bool RestoreChannels(int32_t pass, PixelTriplet* out, int32_t stride, int32_t width, int32_t height) const override {
    Copy(pass, out, stride, std::min(width, picture_.width), std::min(height, picture_.height));
    return true;
  }

  void ToPicture(const SourceFrame&, Picture& picture) const override { picture = picture_; }

 private:
  // Columns [0, width) of lines [0, height) of `pass`'s channels.
  void Copy(int32_t pass, PixelTriplet* out, int32_t stride, int32_t width, int32_t height) const {
    for (int32_t y = 0; y < height; ++y)
      std::memcpy(out + static_cast<size_t>(y) * stride, &channels_[pass][static_cast<size_t>(y) * picture_.width],
                  sizeof(PixelTriplet) * width);
  }

  Picture picture_;
  std::vector<PixelTriplet> channels_[2];
};

}  // namespace

std::unique_ptr<SourceConverter> MakePictureConverter(int32_t bit_depth, const LineKernels& kernels) {
  return std::make_unique<PictureConverter>(bit_depth, kernels);
}

std::unique_ptr<SourceConverter> MakeStillConverter(const Picture& picture, int32_t bit_depth,
                                                    const LineKernels& kernels) {
  return std::make_unique<StillConverter>(picture, bit_depth, kernels);
}

OutputConverter::OutputConverter(int32_t bit_depth, int32_t width, int32_t height, const LineKernels& kernels)
    : OutputConverter(FrameLayout{width, height, Subsampling::k444, ChromaSiting::kCentre, bit_depth}, kernels) {}

OutputConverter::OutputConverter(const FrameLayout& layout, const LineKernels& kernels)
    : mapping_(layout.bit_depth, kernels), layout_(layout), width_(layout.width), height_(layout.height) {
  // Only subsampled layouts get an encoder; FromChannels tests encoder_ to choose how chroma goes
  // out.
  if (layout.subsampling != Subsampling::k444) encoder_ = std::make_unique<FrameEncoder>(layout);
}

OutputConverter::~OutputConverter() = default;

void OutputConverter::FromChannels(const FrameRecord& record, int32_t pass, std::vector<PixelTriplet>& scratch,
                                   const PlanarFrame& out) const {
  const size_t line = static_cast<size_t>(width_);
  if (pass + 1 < passes()) {
    // The frame buffer takes the next pass's input: keep this pass's result.
    scratch.resize(line * height_);
    for (int32_t y = 0; y < height_; ++y)
      std::memcpy(&scratch[y * line], record.frame_buffer + static_cast<size_t>(y) * record.line_stride,
                  sizeof(PixelTriplet) * line);
    return;
  }
  const int32_t sample_bytes = BytesPerSample(mapping_.bit_depth());
  std::vector<uint16_t> samples(3 * line);
  uint16_t* const lines[3] = {&samples[0], &samples[line], &samples[2 * line]};
  for (int32_t y = 0; y < height_; ++y) {
    const PixelTriplet* filtered = record.frame_buffer + static_cast<size_t>(y) * record.line_stride;
    // For 8-bit one-pass subsampled output, one kernel call writes the luma bytes and both wide
    // chroma lines, so the rest of the loop is skipped.
    if (encoder_ && passes() == 1 && sample_bytes == 1) {
      mapping_.kernels().luma8_wide_chroma(filtered, width_, mapping_.one_pass(), out.planes[0] + y * out.strides[0],
                                           encoder_->WideLine(1, y), encoder_->WideLine(2, y));
      continue;
    }
    // With two passes, scratch holds pass 0's line and the frame buffer the last pass's.
    const PixelTriplet* first = passes() == 1 ? filtered : &scratch[y * line];
    if (passes() == 1)
      mapping_.ToSamples(filtered, nullptr, width_, lines);
    else
      mapping_.ToSamples(first, filtered, width_, lines);
    // Subsampled chroma is not stored at full size: only luma goes out here, and the encoder
    // writes the chroma planes.
    const int32_t stored_planes = encoder_ ? 1 : 3;
    for (int32_t c = 0; c < stored_planes; ++c)
      (sample_bytes == 1 ? mapping_.kernels().store8 : mapping_.kernels().store16)(
          lines[c], width_, out.planes[c] + y * out.strides[c]);
    // Subsampled chroma is averaged before it is rounded to the depth.
    if (encoder_ && passes() == 1) {
      mapping_.kernels().to_wide_chroma(filtered, width_, encoder_->WideLine(1, y), encoder_->WideLine(2, y));
    } else if (encoder_) {
      // Two-pass depths combine both passes per sample; ToWide then shifts the rounded sample up
      // to 16 bits.
      for (int32_t c = 1; c < 3; ++c) {
        uint16_t* wide = encoder_->WideLine(c, y);
        for (int32_t x = 0; x < width_; ++x) {
          const int16_t channels[2] = {first[x].channel[c], filtered[x].channel[c]};
          wide[x] = mapping_.ToWide(channels);
        }
      }
    }
  }
  // Runs once, after the loop has filled the wide chroma of every line.
  if (encoder_) encoder_->EncodeChroma(out);
}

void OutputConverter::ToSamples(const PlanarFrame& frame, SampleFrame& samples) const {
  samples.Resize(width_, height_);
  const bool wide = mapping_.bit_depth() > 8;
  for (int32_t c = 0; c < 3; ++c) {
    // A smaller plane is read at half size with each sample repeated: in 4:2:0, pixel (5, 3) reads
    // chroma (2, 1).
    const int32_t shift_x = layout_.PlaneWidth(c) == width_ ? 0 : 1;
    const int32_t shift_y = layout_.PlaneHeight(c) == height_ ? 0 : 1;
    for (int32_t y = 0; y < height_; ++y) {
      const uint8_t* line = frame.planes[c] + (y >> shift_y) * frame.strides[c];
      uint16_t* to = &samples.planes[c][static_cast<size_t>(y) * width_];
      for (int32_t x = 0; x < width_; ++x) {
        const int32_t at = x >> shift_x;
        // Two-byte samples are read low byte first.
        to[x] = wide ? static_cast<uint16_t>(line[2 * at] | line[2 * at + 1] << 8) : line[at];
      }
    }
  }
}

}  // namespace vandrel::render

/*
 * Turns source frames into the signed channel triplets the plug-in filters, and filtered triplets
 * back into Y4M frame bytes. Raw Y4M frames are brought to 4:4:4 fine values a line at a time,
 * decoded Pictures are mapped line by line, and a still image is mapped once and copied for every
 * frame. Each converter hands fine values to the ChannelMapping in mapping_, which also decides
 * whether the depth takes one pass or two. OutputConverter runs the other way; for two-pass depths
 * it must be called for pass 0 and then pass 1 with the same scratch vector.
 */
#include "render/convert.h"

#include <algorithm>
#include <cstring>

namespace vandrel::render {

namespace {

using standin::FrameBuffers;

// Stream frames line by line. A line's chroma is first blended vertically
// into `blend` (quarters), with one repeated sample at each end, so that the
// horizontal step reads three neighbours without bounds checks; the weights
// are those of ChromaTaps.
class Y4mConverter : public SourceConverter {
 public:
  // factor_x_ and factor_y_ are luma samples per chroma sample: 4:2:0 gives 2 and 2, 4:4:4 gives 1
  // and 1, any other subsampling 2 across and 1 down.
  explicit Y4mConverter(const Y4mFormat& format)
      : SourceConverter(format.bit_depth),
        format_(format),
        factor_x_(format.subsampling == Subsampling::k444 ? 1 : 2),
        factor_y_(format.subsampling == Subsampling::k420 ? 2 : 1) {
    if (factor_x_ == 2) {
      // The taps of an even and an odd column away from the edges, as
      // weights of chroma columns j - 1, j and j + 1 for luma columns 2j and
      // 2j + 1.
      for (int32_t odd = 0; odd < 2; ++odd) {
        // Luma columns 4 and 5 sit over chroma column 2, away from both ends of an 8-wide chroma
        // line; subtracting 2 makes a tap relative to j, and adding 1 puts j - 1 at index 0. The
        // weights are added, not set, so two taps on the same column sum.
        const Taps taps = ChromaTaps(4 + odd, 2, format.cosited_horizontally, 8);
        weights_[odd][taps.first - 2 + 1] += taps.first_weight;
        weights_[odd][taps.second - 2 + 1] += taps.second_weight;
      }
    }
  }

  // Depths above 8 bits are stored as 16-bit words, so the bytes are read through a uint16_t
  // pointer; Load copies each word out with memcpy.
  void ToChannels(const SourceFrame& frame, int32_t pass, FrameBuffers& buffers) const override {
    if (format_.SampleBytes() == 1)
      Convert(frame.bytes.data(), pass, buffers);
    else
      Convert(reinterpret_cast<const uint16_t*>(frame.bytes.data()), pass, buffers);
  }

  void ToPicture(const SourceFrame& frame, Picture& picture) const override {
    std::vector<uint16_t> planes[3];
    UnpackY4mPlanes(format_, frame.bytes.data(), planes);
    UpsampleToPicture(format_, planes, picture);
  }

 private:
  // Little-endian words above 8 bits; words beyond the depth are clamped.
  static int32_t Load(const uint8_t* at, int32_t) { return *at; }
  // A 10-bit word of 1500, beyond the depth, is read as 1023.
  static int32_t Load(const uint16_t* at, int32_t max_sample) {
    uint16_t word;
    std::memcpy(&word, at, 2);
    if (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__) word = static_cast<uint16_t>(word << 8 | word >> 8);
    return std::min<int32_t>(word, max_sample);
  }

  template <class Stored>
  void Convert(const Stored* stored, int32_t pass, FrameBuffers& buffers) const {
    const int32_t width = format_.width;
    const int32_t height = format_.height;
    const int32_t chroma_width = format_.ChromaWidth();
    const int32_t chroma_height = format_.ChromaHeight();
    const int32_t max_sample = mapping_.MaxSample();
    const int32_t mid = mapping_.MidLevel();
    // The planes follow one another with no padding: Cb starts after width * height samples, Cr
    // after a further chroma_width * chroma_height.
    const Stored* planes[3] = {stored, stored + static_cast<size_t>(width) * height,
                               stored + static_cast<size_t>(width) * height +
                                   static_cast<size_t>(chroma_width) * chroma_height};
    std::vector<int32_t> fine_lines[3];
    for (auto& line : fine_lines) line.resize(static_cast<size_t>(width));
    // Two more entries than chroma samples hold the repeated ends, so mixed[j - 1] and mixed[j +
    // 1] stay inside the vector for every j.
    std::vector<int32_t> blend(static_cast<size_t>(chroma_width) + 2);
    const int32_t* const fine[3] = {fine_lines[0].data(), fine_lines[1].data(), fine_lines[2].data()};

    for (int32_t y = 0; y < height; ++y) {
      const Stored* luma = planes[0] + static_cast<size_t>(y) * width;
      int32_t* fine_luma = fine_lines[0].data();
      // Luma needs no resampling: at 8 bits a sample of 200 becomes (200 - 128) * kFineSteps.
      for (int32_t x = 0; x < width; ++x) fine_luma[x] = (Load(luma + x, max_sample) - mid) * kFineSteps;

      const Taps row = ChromaTaps(y, factor_y_, format_.cosited_vertically, chroma_height);
      for (int32_t c = 1; c < 3; ++c) {
        const Stored* upper = planes[c] + static_cast<size_t>(row.first) * chroma_width;
        const Stored* lower = planes[c] + static_cast<size_t>(row.second) * chroma_width;
        int32_t* mixed = blend.data() + 1;
        for (int32_t j = 0; j < chroma_width; ++j)
          mixed[j] = row.first_weight * Load(upper + j, max_sample) +
                     row.second_weight * Load(lower + j, max_sample);
        // The edge columns weigh their missing outer neighbour as a copy of themselves.
        mixed[-1] = mixed[0];
        mixed[chroma_width] = mixed[chroma_width - 1];
        // Quarters times quarters: sixteenths of a step.
        int32_t* out = fine_lines[c].data();
        // The samples were weighted as stored, not as offsets, so the mid-level in fine units is
        // taken off once after weighting.
        const int32_t bias = mid * kFineSteps;
        if (factor_x_ == 1) {
          // Without horizontal resampling, multiplying quarters by 4 gives sixteenths.
          for (int32_t x = 0; x < width; ++x) out[x] = 4 * mixed[x] - bias;
        } else {
          const int32_t* e = weights_[0];
          const int32_t* o = weights_[1];
          const int32_t pairs = width / 2;
          for (int32_t j = 0; j < pairs; ++j) {
            out[2 * j] = e[0] * mixed[j - 1] + e[1] * mixed[j] + e[2] * mixed[j + 1] - bias;
            out[2 * j + 1] = o[0] * mixed[j - 1] + o[1] * mixed[j] + o[2] * mixed[j + 1] - bias;
          }
          // An odd width leaves a last luma column at an even index, weighed with the even taps
          // around chroma sample `pairs`.
          if (width % 2 != 0)
            out[width - 1] = e[0] * mixed[pairs - 1] + e[1] * mixed[pairs] + e[2] * mixed[pairs + 1] - bias;
        }
      }
      // All three lines now hold fine values for line y; the mapping writes them as line y of the
      // frame buffer for this pass.
      mapping_.ToChannels(fine, width, pass, &buffers.At(buffers.frame, 0, y));
    }
  }

  Y4mFormat format_;
  int32_t factor_x_;
  int32_t factor_y_;
  int32_t weights_[2][3] = {};  // [even, odd column][chroma j - 1, j, j + 1], quarters
};

class PictureConverter : public SourceConverter {
 public:
  explicit PictureConverter(int32_t bit_depth) : SourceConverter(bit_depth) {}

  void ToChannels(const SourceFrame& frame, int32_t pass, FrameBuffers& buffers) const override {
    const Picture& picture = frame.picture;
    for (int32_t y = 0; y < picture.height; ++y) {
      const size_t first = static_cast<size_t>(y) * picture.width;
      const int32_t* const fine[3] = {&picture.planes[0][first], &picture.planes[1][first],
                                      &picture.planes[2][first]};
      mapping_.ToChannels(fine, picture.width, pass, &buffers.At(buffers.frame, 0, y));
    }
  }

  void ToPicture(const SourceFrame& frame, Picture& picture) const override { picture = frame.picture; }
};

// A still repeats for every frame, so its channels are worked out once per pass here and only
// copied afterwards.
class StillConverter : public SourceConverter {
 public:
  StillConverter(const Picture& picture, int32_t bit_depth) : SourceConverter(bit_depth), picture_(picture) {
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

  // The frame is ignored: every frame gets the same precomputed lines for the pass.
  void ToChannels(const SourceFrame&, int32_t pass, FrameBuffers& buffers) const override {
    const int32_t width = picture_.width;
    for (int32_t y = 0; y < picture_.height; ++y)
      std::memcpy(&buffers.At(buffers.frame, 0, y), &channels_[pass][static_cast<size_t>(y) * width],
                  sizeof(PixelTriplet) * width);
  }

  void ToPicture(const SourceFrame&, Picture& picture) const override { picture = picture_; }

 private:
  Picture picture_;
  std::vector<PixelTriplet> channels_[2];
};

}  // namespace

std::unique_ptr<SourceConverter> MakeY4mConverter(const Y4mFormat& format) {
  return std::make_unique<Y4mConverter>(format);
}

std::unique_ptr<SourceConverter> MakePictureConverter(int32_t bit_depth) {
  return std::make_unique<PictureConverter>(bit_depth);
}

std::unique_ptr<SourceConverter> MakeStillConverter(const Picture& picture, int32_t bit_depth) {
  return std::make_unique<StillConverter>(picture, bit_depth);
}

OutputConverter::OutputConverter(int32_t bit_depth, int32_t width, int32_t height)
    : mapping_(bit_depth), width_(width), height_(height) {}

// Pass 0 of a two-pass depth only saves its result in scratch; the last pass combines it with the
// frame buffer into one Y4M frame.
void OutputConverter::FromChannels(const FrameRecord& record, int32_t pass, std::vector<PixelTriplet>& scratch,
                                   std::vector<uint8_t>& bytes) const {
  const size_t line = static_cast<size_t>(width_);
  if (pass + 1 < passes()) {
    // The frame buffer takes the next pass's input: keep this pass's result.
    scratch.resize(line * height_);
    for (int32_t y = 0; y < height_; ++y)
      std::memcpy(&scratch[y * line], record.frame_buffer + static_cast<size_t>(y) * record.line_stride,
                  sizeof(PixelTriplet) * line);
    return;
  }
  // A frame is the 6-byte marker and three full-size planes; the array's trailing null is not
  // copied.
  static const char kMarker[] = "FRAME\n";
  // At 10 bits and 1920 x 1080, each plane takes 1920 * 1080 * 2 = 4147200 bytes.
  const size_t sample_bytes = mapping_.bit_depth() > 8 ? 2 : 1;
  const size_t plane_bytes = line * height_ * sample_bytes;
  bytes.resize(6 + 3 * plane_bytes);
  std::memcpy(bytes.data(), kMarker, 6);
  std::vector<uint16_t> samples(3 * line);
  uint16_t* const lines[3] = {&samples[0], &samples[line], &samples[2 * line]};
  for (int32_t y = 0; y < height_; ++y) {
    const PixelTriplet* filtered = record.frame_buffer + static_cast<size_t>(y) * record.line_stride;
    if (passes() == 1)
      mapping_.ToSamples(filtered, nullptr, width_, lines);
    else
      mapping_.ToSamples(&scratch[y * line], filtered, width_, lines);
    for (int32_t c = 0; c < 3; ++c) {
      uint8_t* out = bytes.data() + 6 + c * plane_bytes + y * line * sample_bytes;
      const uint16_t* in = lines[c];
      if (sample_bytes == 1) {
        for (size_t x = 0; x < line; ++x) out[x] = static_cast<uint8_t>(in[x]);
      } else {
        for (size_t x = 0; x < line; ++x) {
          // Low byte first, the order Load and ToSamples read.
          out[2 * x] = static_cast<uint8_t>(in[x] & 0xff);
          out[2 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
        }
      }
    }
  }
}

// Reads a frame written by FromChannels: it skips the marker and takes three planes of width *
// height samples each.
void OutputConverter::ToSamples(const std::vector<uint8_t>& bytes, SampleFrame& frame) const {
  frame.Resize(width_, height_);
  const size_t samples = static_cast<size_t>(width_) * height_;
  const uint8_t* in = bytes.data() + 6;
  for (auto& plane : frame.planes)
    for (size_t i = 0; i < samples; ++i) {
      if (mapping_.bit_depth() > 8) {
        plane[i] = static_cast<uint16_t>(in[0] | in[1] << 8);
        in += 2;
      } else {
        plane[i] = *in++;
      }
    }
}

}  // namespace vandrel::render

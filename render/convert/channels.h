// How samples of 8 to 16 bits travel through the plug-in's signed 16-bit
// channels, and back.
//
// Every channel value handed to the plug-in lies within +-8192. A resampling
// row weighs its taps by less than 1.6 in absolute sum, so the horizontal pass
// yields at most +-13108; the vertical pass reads those, its 32-bit sums stay
// below 1.6 * 65536 * 13108 < 2^31, and its results fit 16 bits. So every
// value that enters a pass stays within +-16384 and nothing overflows, also
// for the ringing around the sharpest edges.
//
// Up to 14 bits a sample takes one channel: its offset from the mid-level,
// shifted left by 14 - depth (8-bit samples by 6, 10-bit by 4). Going back,
// the channel is divided by the same power of two with rounding, the
// mid-level added and the result clamped to the depth's range.
//
// 15- and 16-bit samples do not fit 14 bits, so they take two passes through
// the plug-in: the first carries the top 14 bits of the offset, the second
// the remaining low bits (and fractions), scaled to use the same channel
// range. The filter is linear, so the two results recombine into the
// filtered sample; an identity render returns every sample exactly. Each
// pass rounds once per axis, so other renders are accurate to about 14 bits.
#pragma once

#include <cstdint>

#include "common/host_records.h"
#include "render/base/video_format.h"
#include "render/convert/convert_lines.h"

namespace vandrel::render {

constexpr int32_t kChannelReach = 8192;  // |channel| <= this on the way in

class ChannelMapping {
 public:
  // `kernels` run the line conversions.
  explicit ChannelMapping(int32_t bit_depth, const LineKernels& kernels = BestLineKernels());

  int32_t bit_depth() const { return bit_depth_; }
  int32_t passes() const { return split_bits_ > 0 ? 2 : 1; }
  int32_t MidLevel() const { return 1 << (bit_depth_ - 1); }
  int32_t MaxSample() const { return (1 << bit_depth_) - 1; }

  // A fine value (offset from the mid-level in sixteenths of a step, see
  // picture.h) as the channel value of one pass.
  int16_t ToChannel(int32_t fine, int32_t pass) const;
  // The sample that filtered channel values stand for: channels[p] is the
  // value that pass p returned.
  uint16_t ToSample(const int16_t* channels) const;
  // The same as a 16-bit sample, v << (16 - depth) for a sample v, which
  // keeps the fractions of the depth's step up to 14 bits: chroma to be
  // subsampled is averaged before it is rounded.
  uint16_t ToWide(const int16_t* channels) const {
    if (split_bits_ != 0) return static_cast<uint16_t>(ToSample(channels) << (16 - bit_depth_));
    const int32_t sample = 4 * int32_t{channels[0]} + 32768;
    return static_cast<uint16_t>(sample < 0 ? 0 : sample > 65535 ? 65535 : sample);
  }

  // The same, a line at a time, bit for bit. ToChannels maps three lines of
  // fine values into `count` pixels; ToSamples maps `count` filtered pixels
  // (`second` the second pass's, null for one-pass depths) into three lines
  // of samples.
  void ToChannels(const int32_t* const fine[3], int32_t count, int32_t pass, PixelTriplet* out) const;
  void ToSamples(const PixelTriplet* first, const PixelTriplet* second, int32_t count,
                 uint16_t* const samples[3]) const;
  // The one-pass constants (meaningless for two-pass depths).
  OnePassScale one_pass() const;
  const LineKernels& kernels() const { return *kernels_; }

 private:
  int32_t bit_depth_;
  int32_t shift_;       // one pass: channel = offset << shift_
  int32_t split_bits_;  // two passes: low bits carried by the second
  const LineKernels* kernels_;
};

}  // namespace vandrel::render

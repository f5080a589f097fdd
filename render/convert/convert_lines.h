// The per-line loops of the conversions. They are compiled once for the
// target's baseline and, on x86, once more for AVX2 and for AVX-512 (with
// VBMI, whose byte shuffles interleave the three channels); the variants give
// the same bits, and BestLineKernels picks the widest this processor runs.
#pragma once

#include <cstdint>
#include <vector>

#include "common/host_records.h"
#include "render/base/processor.h"

namespace vandrel::render {

// A one-pass ChannelMapping's constants.
struct OnePassScale {
  int32_t lowest;   // fine values are clamped to lowest..highest
  int32_t highest;
  int32_t shift;    // channel = (fine * 2^shift + 8) >> 4;
                    // sample = ((channel + round) >> shift) + mid, clamped to 0..max
  int32_t round;
  int32_t mid;
  int32_t max;
};

struct LineKernels {
  const char* name;
  // ChannelMapping::ToChannel and ToSample, one pass, a line of pixels.
  void (*to_channels)(const int32_t* const fine[3], int32_t count, const OnePassScale& scale, PixelTriplet* out);
  // Three lines of zimg's 16-bit samples (v << (16 - depth) for a sample v,
  // fractions below) straight to a line of pixels: rounded to fine values
  // (12 - depth = scale.shift - 2 bits below the sixteenths), then each as
  // to_channels maps it; one pass over memory instead of three.
  void (*wide_to_channels)(const uint16_t* const wide[3], int32_t count, const OnePassScale& scale,
                           PixelTriplet* out);
  void (*to_samples)(const PixelTriplet* in, int32_t count, const OnePassScale& scale,
                     uint16_t* const samples[3]);
  // ChannelMapping::ToWide of one pass's filtered chroma, a line of pixels:
  // channels 1 and 2 as 16-bit samples, 4 * channel + 32768 clamped.
  void (*to_wide_chroma)(const PixelTriplet* in, int32_t count, uint16_t* cb, uint16_t* cr);
  // Samples to their stored bytes: one byte, or a little-endian word.
  void (*store8)(const uint16_t* samples, int32_t count, uint8_t* out);
  void (*store16)(const uint16_t* samples, int32_t count, uint8_t* out);
  // One pass's filtered line of an 8-bit output with subsampled chroma, read
  // once: the luma stored as to_samples and store8 store it, both chroma
  // channels widened as to_wide_chroma widens them.
  void (*luma8_wide_chroma)(const PixelTriplet* in, int32_t count, const OnePassScale& scale, uint8_t* luma,
                            uint16_t* cb, uint16_t* cr);
};

const LineKernels& PlainLineKernels();
// Every variant this build holds that a processor with `features` runs,
// narrowest first.
std::vector<const LineKernels*> RunnableLineKernels(const ProcessorFeatures& features);
// The same for this processor (ThisProcessor()).
std::vector<const LineKernels*> RunnableLineKernels();
// The widest variant this processor runs.
const LineKernels& BestLineKernels();

}  // namespace vandrel::render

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

// The chroma of one line, for chroma planes that are `factor_x` (1 or 2)
// times narrower than the luma: two chroma lines blended with weights in
// quarters, then, for factor 2, luma columns 2j and 2j + 1 weigh chroma
// columns j - 1, j and j + 1 by `even` and `odd` (quarters); the edge
// samples repeat beyond the line.
struct ChromaLine {
  int32_t width;         // luma columns
  int32_t chroma_width;  // chroma columns
  int32_t factor_x;
  int32_t upper_weight;  // of the upper and the lower chroma line, sum 4
  int32_t lower_weight;
  int32_t even[3];
  int32_t odd[3];
  int32_t max;   // stored words above this are clamped
  int32_t bias;  // the mid-level in sixteenths, subtracted
};

struct LineKernels {
  const char* name;
  // Stored samples of a luma line to fine values (sixteenths of a step from
  // the mid-level). The 16 variants read little-endian words at any
  // alignment and clamp them to `max`.
  void (*luma8)(const uint8_t* in, int32_t count, int32_t mid, int32_t* fine);
  void (*luma16)(const uint8_t* in, int32_t count, int32_t max, int32_t mid, int32_t* fine);
  // A chroma line to fine values; `blend` holds chroma_width + 2 values.
  void (*chroma8)(const uint8_t* upper, const uint8_t* lower, const ChromaLine& line, int32_t* blend,
                  int32_t* fine);
  void (*chroma16)(const uint8_t* upper, const uint8_t* lower, const ChromaLine& line, int32_t* blend,
                   int32_t* fine);
  // ChannelMapping::ToChannel and ToSample, one pass, a line of pixels.
  void (*to_channels)(const int32_t* const fine[3], int32_t count, const OnePassScale& scale, PixelTriplet* out);
  void (*to_samples)(const PixelTriplet* in, int32_t count, const OnePassScale& scale,
                     uint16_t* const samples[3]);
  // ChannelMapping::ToWide of one pass's filtered chroma, a line of pixels:
  // channels 1 and 2 as 16-bit samples, 4 * channel + 32768 clamped.
  void (*to_wide_chroma)(const PixelTriplet* in, int32_t count, uint16_t* cb, uint16_t* cr);
  // Samples to their stored bytes: one byte, or a little-endian word.
  void (*store8)(const uint16_t* samples, int32_t count, uint8_t* out);
  void (*store16)(const uint16_t* samples, int32_t count, uint8_t* out);
  // A line of an 8-bit stream straight to one pass's channels: luma8,
  // chroma8 for both chroma planes (`upper` and `lower` hold their lines)
  // and to_channels, with their bits. `fine` holds three lines of line.width
  // values and `blend` 2 * (line.chroma_width + 2), for the variants that
  // need them.
  void (*channels8)(const uint8_t* luma, const uint8_t* const upper[2], const uint8_t* const lower[2],
                    const ChromaLine& line, int32_t mid, const OnePassScale& scale, int32_t* const fine[3],
                    int32_t* blend, PixelTriplet* out);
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

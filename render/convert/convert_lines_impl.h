// The loops behind LineKernels, written so that the compiler vectorises them;
// included by one file per instruction set, each inside its own namespace.
// No including file may add anything that changes a result.
#include <cstdint>

#include "render/convert/convert_lines.h"

namespace vandrel::render::VANDREL_LINES_NAMESPACE {

// A local helper rather than std::clamp: a template instantiated in several
// of these files may be kept from any one of them, and must not carry wider
// instructions into the plain variant.
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// ChannelMapping::ToChannel of one pass. fine * 2^shift as a shift of the
// unsigned bits, which is the same value and cheaper than a vector multiply.
inline int16_t ChannelOf(const OnePassScale& s, int32_t fine) {
  const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(Clamp(fine, s.lowest, s.highest)) << s.shift);
  return static_cast<int16_t>((scaled + 8) >> 4);
}

inline void ToChannels(const int32_t* const fine[3], int32_t count, const OnePassScale& s, PixelTriplet* out) {
  const int32_t* __restrict y = fine[0];
  const int32_t* __restrict cb = fine[1];
  const int32_t* __restrict cr = fine[2];
  int16_t* __restrict channels = &out[0].channel[0];
  for (int32_t x = 0; x < count; ++x) {
    channels[3 * x] = ChannelOf(s, y[x]);
    channels[3 * x + 1] = ChannelOf(s, cb[x]);
    channels[3 * x + 2] = ChannelOf(s, cr[x]);
  }
}

// A 16-bit sample's offset from 32768 in sixteenths of a step of the depth:
// rounded off `bits` = 12 - depth bits below them, or for depths above 12
// scaled up to them. The choice made once a line, so that each loop
// vectorises.
inline void WideToFine(const uint16_t* __restrict wide, int32_t count, int32_t bits, int32_t* __restrict fine) {
  if (bits > 0) {
    const int32_t bias = (1 << (bits - 1)) - 32768;
    for (int32_t x = 0; x < count; ++x) fine[x] = (wide[x] + bias) >> bits;
  } else {
    for (int32_t x = 0; x < count; ++x) fine[x] = (wide[x] - 32768) * (1 << -bits);
  }
}

// In pieces that stay in the first-level cache: the compiler vectorises the
// two steps apart, and not a loop that does both.
inline void WideToChannels(const uint16_t* const wide[3], int32_t count, const OnePassScale& s, PixelTriplet* out) {
  constexpr int32_t kPiece = 256;
  int32_t fine[3][kPiece];
  const int32_t* const lines[3] = {fine[0], fine[1], fine[2]};
  for (int32_t x = 0; x < count; x += kPiece) {
    const int32_t n = count - x < kPiece ? count - x : kPiece;
    for (int32_t c = 0; c < 3; ++c) WideToFine(wide[c] + x, n, s.shift - 2, fine[c]);
    ToChannels(lines, n, s, out + x);
  }
}

inline void ToSamples(const PixelTriplet* in, int32_t count, const OnePassScale& s, uint16_t* const samples[3]) {
  const int16_t* __restrict channels = &in[0].channel[0];
  uint16_t* __restrict y = samples[0];
  uint16_t* __restrict cb = samples[1];
  uint16_t* __restrict cr = samples[2];
  for (int32_t x = 0; x < count; ++x) {
    y[x] = static_cast<uint16_t>(Clamp(((channels[3 * x] + s.round) >> s.shift) + s.mid, 0, s.max));
    cb[x] = static_cast<uint16_t>(Clamp(((channels[3 * x + 1] + s.round) >> s.shift) + s.mid, 0, s.max));
    cr[x] = static_cast<uint16_t>(Clamp(((channels[3 * x + 2] + s.round) >> s.shift) + s.mid, 0, s.max));
  }
}

inline void ToWideChroma(const PixelTriplet* in, int32_t count, uint16_t* cb, uint16_t* cr) {
  const int16_t* __restrict channels = &in[0].channel[0];
  uint16_t* __restrict blue = cb;
  uint16_t* __restrict red = cr;
  for (int32_t x = 0; x < count; ++x) {
    blue[x] = static_cast<uint16_t>(Clamp(4 * channels[3 * x + 1] + 32768, 0, 65535));
    red[x] = static_cast<uint16_t>(Clamp(4 * channels[3 * x + 2] + 32768, 0, 65535));
  }
}

inline void Store8(const uint16_t* samples, int32_t count, uint8_t* out) {
  for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint8_t>(samples[x]);
}

inline void Store16(const uint16_t* samples, int32_t count, uint8_t* out) {
  for (int32_t x = 0; x < count; ++x) {
    out[2 * x] = static_cast<uint8_t>(samples[x] & 0xff);
    out[2 * x + 1] = static_cast<uint8_t>(samples[x] >> 8);
  }
}

// Where a line of `count` pixels can be written with streaming stores of
// `lanes` pixels' channels (16 or 32: 32 or 64 bytes a store): the first
// pixel h on such a boundary, (address + 6h) % (2 * lanes) == 0 for
// h = (-address / 2) * 11 % lanes, 11 being the inverse of 3 modulo 16 and
// 32; or none (-1) when no whole vector of pixels follows it.
inline int32_t StreamStart(const PixelTriplet* out, int32_t count, int32_t lanes) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(&out[0].channel[0]);
  const int32_t head = static_cast<int32_t>(((0 - address / 2) * 11) % static_cast<uintptr_t>(lanes));
  return address % 2 == 0 && count >= head + lanes ? head : -1;
}

inline void Luma8WideChroma(const PixelTriplet* in, int32_t count, const OnePassScale& s, uint8_t* luma,
                            uint16_t* cb, uint16_t* cr) {
  const int16_t* __restrict channels = &in[0].channel[0];
  uint8_t* __restrict y = luma;
  for (int32_t x = 0; x < count; ++x)
    y[x] = static_cast<uint8_t>(Clamp(((channels[3 * x] + s.round) >> s.shift) + s.mid, 0, s.max));
  ToWideChroma(in, count, cb, cr);
}

inline const LineKernels kKernels = {
    VANDREL_LINES_NAME, ToChannels, WideToChannels, ToSamples, ToWideChroma, Store8, Store16, Luma8WideChroma,
};

}  // namespace vandrel::render::VANDREL_LINES_NAMESPACE

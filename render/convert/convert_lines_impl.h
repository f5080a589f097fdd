// The loops behind LineKernels, written so that the compiler vectorises them;
// included by one file per instruction set, each inside its own namespace.
// No including file may add anything that changes a result.
#include <cstdint>

#include "render/convert/convert_lines.h"

namespace vandrel::render::VANDREL_LINES_NAMESPACE {

// Local helpers rather than std::min and std::clamp: a template instantiated
// in several of these files may be kept from any one of them, and must not
// carry wider instructions into the plain variant.
inline int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Stored samples, read by index: bytes, or little-endian words at any
// alignment (a mapped frame may start at any byte), clamped to the depth.
struct Bytes {
  const uint8_t* at;
  int32_t operator[](int32_t i) const { return at[i]; }
};
struct Words {
  const uint8_t* at;
  int32_t max;
  int32_t operator[](int32_t i) const { return Min(at[2 * i] | at[2 * i + 1] << 8, max); }
};

template <class Samples>
void Luma(Samples in, int32_t count, int32_t mid, int32_t* __restrict fine) {
  for (int32_t x = 0; x < count; ++x) fine[x] = (in[x] - mid) * 16;
}

inline void Luma8(const uint8_t* in, int32_t count, int32_t mid, int32_t* fine) { Luma(Bytes{in}, count, mid, fine); }

inline void Luma16(const uint8_t* in, int32_t count, int32_t max, int32_t mid, int32_t* fine) {
  Luma(Words{in, max}, count, mid, fine);
}

// The two chroma lines blended, in quarters, into mixed[0, chroma_width),
// with the edge values repeated at mixed[-1] and mixed[chroma_width].
template <class Samples>
void BlendChroma(Samples upper, Samples lower, const ChromaLine& line, int32_t* __restrict mixed) {
  // Locals throughout: the stores below could alias `line` for all the
  // compiler knows, which would keep the loops from vectorising.
  const int32_t chroma_width = line.chroma_width;
  const int32_t w1 = line.upper_weight, w2 = line.lower_weight;
  for (int32_t j = 0; j < chroma_width; ++j) mixed[j] = w1 * upper[j] + w2 * lower[j];
  mixed[-1] = mixed[0];
  mixed[chroma_width] = mixed[chroma_width - 1];
}

template <class Samples>
void Chroma(Samples upper, Samples lower, const ChromaLine& line, int32_t* blend, int32_t* fine) {
  const int32_t width = line.width;
  const int32_t bias = line.bias;
  int32_t* __restrict mixed = blend + 1;
  int32_t* __restrict out = fine;
  BlendChroma(upper, lower, line, mixed);
  // Quarters times quarters: sixteenths of a step.
  if (line.factor_x == 1) {
    for (int32_t x = 0; x < width; ++x) out[x] = 4 * mixed[x] - bias;
    return;
  }
  const int32_t e0 = line.even[0], e1 = line.even[1], e2 = line.even[2];
  const int32_t o0 = line.odd[0], o1 = line.odd[1], o2 = line.odd[2];
  const int32_t pairs = width / 2;
  for (int32_t j = 0; j < pairs; ++j) {
    out[2 * j] = e0 * mixed[j - 1] + e1 * mixed[j] + e2 * mixed[j + 1] - bias;
    out[2 * j + 1] = o0 * mixed[j - 1] + o1 * mixed[j] + o2 * mixed[j + 1] - bias;
  }
  if (width % 2 != 0) out[width - 1] = e0 * mixed[pairs - 1] + e1 * mixed[pairs] + e2 * mixed[pairs + 1] - bias;
}

inline void Chroma8(const uint8_t* upper, const uint8_t* lower, const ChromaLine& line, int32_t* blend,
                    int32_t* fine) {
  Chroma(Bytes{upper}, Bytes{lower}, line, blend, fine);
}

inline void Chroma16(const uint8_t* upper, const uint8_t* lower, const ChromaLine& line, int32_t* blend,
                     int32_t* fine) {
  Chroma(Words{upper, line.max}, Words{lower, line.max}, line, blend, fine);
}

inline void ToChannels(const int32_t* const fine[3], int32_t count, const OnePassScale& s, PixelTriplet* out) {
  const int32_t* __restrict y = fine[0];
  const int32_t* __restrict cb = fine[1];
  const int32_t* __restrict cr = fine[2];
  int16_t* __restrict channels = &out[0].channel[0];
  // fine * 2^shift as a shift of the unsigned bits, which is the same value
  // and cheaper than a vector multiply.
  const int32_t shift = s.shift;
  const auto channel = [&](int32_t fine) {
    const int32_t scaled = static_cast<int32_t>(static_cast<uint32_t>(Clamp(fine, s.lowest, s.highest)) << shift);
    return static_cast<int16_t>((scaled + 8) >> 4);
  };
  for (int32_t x = 0; x < count; ++x) {
    channels[3 * x] = channel(y[x]);
    channels[3 * x + 1] = channel(cb[x]);
    channels[3 * x + 2] = channel(cr[x]);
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

// Channels8 for chroma halved across, pixels [from, to) one by one from
// the blended chroma lines `mixed` (see BlendChroma): fine values as Luma8
// and Chroma8 give them, then ToChannels. The vector variants do the
// pixels that fill no whole vector so.
inline void Channels8Pixels(const uint8_t* luma, const int32_t* const mixed[2], const ChromaLine& line, int32_t mid,
                            const OnePassScale& s, int32_t* const fine[3], PixelTriplet* out, int32_t from,
                            int32_t to) {
  for (int32_t p = from; p < to; ++p) {
    fine[0][p] = (luma[p] - mid) * 16;
    const int32_t* w = p % 2 == 0 ? line.even : line.odd;
    const int32_t j = p / 2;
    for (int32_t c = 0; c < 2; ++c)
      fine[c + 1][p] = w[0] * mixed[c][j - 1] + w[1] * mixed[c][j] + w[2] * mixed[c][j + 1] - line.bias;
  }
  const int32_t* const rest[3] = {fine[0] + from, fine[1] + from, fine[2] + from};
  ToChannels(rest, to - from, s, out + from);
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

inline void Channels8(const uint8_t* luma, const uint8_t* const upper[2], const uint8_t* const lower[2],
                      const ChromaLine& line, int32_t mid, const OnePassScale& scale, int32_t* const fine[3],
                      int32_t* blend, PixelTriplet* out) {
  Luma8(luma, line.width, mid, fine[0]);
  for (int32_t c = 1; c < 3; ++c) Chroma8(upper[c - 1], lower[c - 1], line, blend, fine[c]);
  const int32_t* const lines[3] = {fine[0], fine[1], fine[2]};
  ToChannels(lines, line.width, scale, out);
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
    VANDREL_LINES_NAME, Luma8,  Luma16,  Chroma8,   Chroma16,        ToChannels, ToSamples,
    ToWideChroma,       Store8, Store16, Channels8, Luma8WideChroma,
};

}  // namespace vandrel::render::VANDREL_LINES_NAMESPACE

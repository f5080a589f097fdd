#define VANDREL_LINES_NAMESPACE avx2
#define VANDREL_LINES_NAME "avx2"
#include "render/convert/convert_lines_impl.h"
#include "render/convert/x86/streamed_line.h"

#include <immintrin.h>

#include <array>

namespace vandrel::render {

namespace {

// The three channels of 8 pixels, three 8-word halves of registers, are 24
// words in memory: three more halves, each made of byte shuffles of the
// three that are ORed together. A register's two halves hold pixels 0-7
// and 8-15.
using ByteIndex = std::array<uint8_t, 32>;
constexpr uint8_t kZero = 0x80;  // a shuffle index that gives 0

// Taking apart: channel `c`, word `p` is memory value 3p + c, word
// (3p + c) % 8 of memory half (3p + c) / 8; taken from half `k`.
constexpr ByteIndex DeinterleaveIndex(int32_t c, int32_t k) {
  ByteIndex index{};
  for (int32_t lane = 0; lane < 2; ++lane)
    for (int32_t p = 0; p < 8; ++p) {
      const int32_t at = 3 * p + c;
      const bool mine = at / 8 == k;
      index[16 * lane + 2 * p] = mine ? static_cast<uint8_t>(2 * (at % 8)) : kZero;
      index[16 * lane + 2 * p + 1] = mine ? static_cast<uint8_t>(2 * (at % 8) + 1) : kZero;
    }
  return index;
}

template <class Make>
constexpr std::array<ByteIndex, 9> Indices(Make make) {
  std::array<ByteIndex, 9> all{};
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) all[3 * i + j] = make(i, j);
  return all;
}
alignas(32) constexpr std::array<ByteIndex, 9> kDeinterleave = Indices(DeinterleaveIndex);

// Putting together: memory half `k` (of three, a register lane's worth),
// word j is memory value 8k + j, channel (8k + j) % 3 of pixel (8k + j) / 3;
// taken from channel `c`'s register where that is `c`.
constexpr ByteIndex InterleaveIndex(int32_t k, int32_t c) {
  ByteIndex index{};
  for (int32_t lane = 0; lane < 2; ++lane)
    for (int32_t j = 0; j < 8; ++j) {
      const int32_t at = 8 * k + j;
      const bool mine = at % 3 == c;
      index[16 * lane + 2 * j] = mine ? static_cast<uint8_t>(2 * (at / 3)) : kZero;
      index[16 * lane + 2 * j + 1] = mine ? static_cast<uint8_t>(2 * (at / 3) + 1) : kZero;
    }
  return index;
}
alignas(32) constexpr std::array<ByteIndex, 9> kInterleave = Indices(InterleaveIndex);

__m256i Load(const ByteIndex& index) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(index.data())); }

// 48 words of memory at `channels` as three channel registers of 16 pixels.
void LoadApart(const int16_t* channels, __m256i planes[3]) {
  const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels));
  const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels + 16));
  const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(channels + 32));
  // Each register's low half from pixels 0-7, its high half from 8-15.
  const __m256i halves[3] = {_mm256_permute2x128_si256(a, b, 0x30), _mm256_permute2x128_si256(a, c, 0x21),
                             _mm256_permute2x128_si256(b, c, 0x30)};
  for (int32_t ch = 0; ch < 3; ++ch)
    planes[ch] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(halves[0], Load(kDeinterleave[3 * ch])),
                                                 _mm256_shuffle_epi8(halves[1], Load(kDeinterleave[3 * ch + 1]))),
                                 _mm256_shuffle_epi8(halves[2], Load(kDeinterleave[3 * ch + 2])));
}

// Three channel registers of 16 pixels (pixels 0-7 in the low lane) into
// 48 words of memory at `channels`, pixel by pixel.
void StoreTogether(const __m256i planes[3], int16_t* channels, bool stream) {
  __m256i halves[3];  // memory halves k (low lanes) and 3 + k (high lanes)
  for (int32_t k = 0; k < 3; ++k)
    halves[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(planes[0], Load(kInterleave[3 * k])),
                                                 _mm256_shuffle_epi8(planes[1], Load(kInterleave[3 * k + 1]))),
                                _mm256_shuffle_epi8(planes[2], Load(kInterleave[3 * k + 2])));
  const __m256i memory[3] = {_mm256_permute2x128_si256(halves[0], halves[1], 0x20),
                             _mm256_permute2x128_si256(halves[2], halves[0], 0x30),
                             _mm256_permute2x128_si256(halves[1], halves[2], 0x31)};
  for (int32_t m = 0; m < 3; ++m) {
    auto* at = reinterpret_cast<__m256i*>(channels + 16 * m);
    if (stream)
      _mm256_stream_si256(at, memory[m]);
    else
      _mm256_storeu_si256(at, memory[m]);
  }
}

// Sixteen 16-bit samples to channels, as avx2::WideToChannels maps each:
// the offset from 32768 shifted right by `right` with rounding (`bias`
// holds the half and -32768), or left by `left`; clamped, scaled by
// 2^shift and rounded to sixteenths. The values fit 16 bits, so the
// saturating pack keeps them.
struct WideScale {
  __m256i bias, lowest, highest;
  __m128i right, left, shift;
};
__m256i WideChannels16(const uint16_t* wide, const WideScale& w) {
  const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide));
  __m256i values[2];
  for (int32_t h = 0; h < 2; ++h) {
    const __m256i v = _mm256_cvtepu16_epi32(h == 0 ? _mm256_castsi256_si128(words) : _mm256_extracti128_si256(words, 1));
    __m256i fine = _mm256_sll_epi32(_mm256_sra_epi32(_mm256_add_epi32(v, w.bias), w.right), w.left);
    fine = _mm256_min_epi32(_mm256_max_epi32(fine, w.lowest), w.highest);
    values[h] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sll_epi32(fine, w.shift), _mm256_set1_epi32(8)), 4);
  }
  return _mm256_permute4x64_epi64(_mm256_packs_epi32(values[0], values[1]), 0xD8);
}

// The same in 16-bit lanes, for depths of 10 bits or fewer (`bits` =
// 12 - depth >= 2): (w + 2^(bits-1)) >> bits is (w >> (bits-1)) + 1 halved,
// which the rounding average takes without a carry out of 16 bits; its
// offset, within +-2^(depth+3), and clamped, fits 16 bits, and since
// shift = bits + 2 >= 4, ((fine << shift) + 8) >> 4 is fine << (shift - 4),
// within +-8192.
struct NarrowScale {
  __m128i right, up;
  __m256i mid, lowest, highest;
};
__m256i NarrowChannels16(const uint16_t* wide, const NarrowScale& n) {
  const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide));
  const __m256i rounded = _mm256_avg_epu16(_mm256_srl_epi16(words, n.right), _mm256_setzero_si256());
  const __m256i fine = _mm256_min_epi16(_mm256_max_epi16(_mm256_sub_epi16(rounded, n.mid), n.lowest), n.highest);
  return _mm256_sll_epi16(fine, n.up);
}

void WideToChannels(const uint16_t* const wide[3], int32_t count, const OnePassScale& s, PixelTriplet* out) {
  const int32_t bits = s.shift - 2;
  const NarrowScale n{_mm_cvtsi32_si128(bits - 1), _mm_cvtsi32_si128(s.shift - 4),
                      _mm256_set1_epi16(static_cast<int16_t>(1 << (15 - bits))),
                      _mm256_set1_epi16(static_cast<int16_t>(s.lowest)),
                      _mm256_set1_epi16(static_cast<int16_t>(s.highest))};
  const bool narrow = bits >= 2;
  const WideScale w{_mm256_set1_epi32(bits > 0 ? (1 << (bits - 1)) - 32768 : -32768),
                    _mm256_set1_epi32(s.lowest),
                    _mm256_set1_epi32(s.highest),
                    _mm_cvtsi32_si128(bits > 0 ? bits : 0),
                    _mm_cvtsi32_si128(bits > 0 ? 0 : -bits),
                    _mm_cvtsi32_si128(s.shift)};
  int16_t* const channels = &out[0].channel[0];
  // Streamed past the caches, as the AVX-512 loop streams them.
  x86::StreamedLine<16>(
      count, avx2::StreamStart(out, count, 16),
      [&](int32_t x, bool stream) {
        __m256i planes[3];
        for (int32_t c = 0; c < 3; ++c)
          planes[c] = narrow ? NarrowChannels16(wide[c] + x, n) : WideChannels16(wide[c] + x, w);
        StoreTogether(planes, channels + 3 * x, stream);
      },
      [&](int32_t x, int32_t pixels) {
        const uint16_t* const rest[3] = {wide[0] + x, wide[1] + x, wide[2] + x};
        avx2::WideToChannels(rest, pixels, s, out + x);
      });
}

// Eight values of 16 bits to 32, sign-extended.
__m256i Widen(__m256i words, int32_t half) {
  return _mm256_cvtepi16_epi32(half == 0 ? _mm256_castsi256_si128(words) : _mm256_extracti128_si256(words, 1));
}

void Luma8WideChroma(const PixelTriplet* in, int32_t count, const OnePassScale& s, uint8_t* luma, uint16_t* cb,
                     uint16_t* cr) {
  const __m256i round = _mm256_set1_epi32(s.round);
  const __m256i mid = _mm256_set1_epi32(s.mid);
  const __m256i max = _mm256_set1_epi32(s.max);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i wide_mid = _mm256_set1_epi32(32768);
  const __m256i wide_max = _mm256_set1_epi32(65535);
  const int16_t* const channels = &in[0].channel[0];
  uint16_t* const wide[2] = {cb, cr};
  int32_t x = 0;
  for (; x + 16 <= count; x += 16) {
    __m256i planes[3];
    LoadApart(channels + 3 * x, planes);
    __m256i samples[2];
    for (int32_t h = 0; h < 2; ++h) {
      const __m256i v = _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(Widen(planes[0], h), round), shift), mid);
      samples[h] = _mm256_min_epi32(_mm256_max_epi32(v, zero), max);
    }
    // 0..255 each: the saturating packs keep them.
    const __m256i words = _mm256_permute4x64_epi64(_mm256_packus_epi32(samples[0], samples[1]), 0xD8);
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(luma + x), _mm256_castsi256_si128(bytes));
    for (int32_t c = 0; c < 2; ++c) {
      __m256i values[2];
      for (int32_t h = 0; h < 2; ++h) {
        const __m256i v = _mm256_add_epi32(_mm256_slli_epi32(Widen(planes[c + 1], h), 2), wide_mid);
        values[h] = _mm256_min_epi32(_mm256_max_epi32(v, zero), wide_max);
      }
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide[c] + x),
                          _mm256_permute4x64_epi64(_mm256_packus_epi32(values[0], values[1]), 0xD8));
    }
  }
  if (x < count) avx2::Luma8WideChroma(in + x, count - x, s, luma + x, cb + x, cr + x);
}

}  // namespace

// The compiler's loops for these go through lines of 32-bit values and
// shuffle the channels one by one; these keep each pixel in registers.
const LineKernels& Avx2LineKernels() {
  static const LineKernels kernels = [] {
    LineKernels k = avx2::kKernels;
    k.wide_to_channels = WideToChannels;
    k.luma8_wide_chroma = Luma8WideChroma;
    return k;
  }();
  return kernels;
}

}  // namespace vandrel::render

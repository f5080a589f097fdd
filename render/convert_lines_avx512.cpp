// GCC 12 takes the undefined upper halves inside its AVX-512 intrinsics for
// uninitialised values (its bug 105593); nothing here reads one. Clang
// neither warns nor knows the first group. Popped at the end of the file.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

#define VANDREL_LINES_NAMESPACE avx512
#define VANDREL_LINES_NAME "avx512"
#include "render/convert_lines_impl.h"

#include <immintrin.h>

#include <array>

namespace vandrel::render {

namespace {

// The three channels of 32 pixels are three vectors of 32 words, one per
// channel, in the order of the pixels; interleaved, they are three vectors
// of 32 words in the order of memory. Each way is two two-table word
// shuffles per vector: one takes two of the vectors, the next the third
// over it.
using WordIndex = std::array<int16_t, 32>;

// Interleaving: memory vector `k`, lane `p` holds memory value 32k + p,
// channel (32k + p) % 3 of pixel (32k + p) / 3.
constexpr WordIndex InterleaveIndex(int32_t k, bool second) {
  WordIndex index{};
  for (int32_t p = 0; p < 32; ++p) {
    const int32_t at = 32 * k + p;
    const int32_t channel = at % 3;
    const int32_t pixel = at / 3;
    if (second)
      index[p] = static_cast<int16_t>(channel == 2 ? 32 + pixel : p);
    else
      index[p] = static_cast<int16_t>(channel == 1 ? 32 + pixel : pixel);
  }
  return index;
}

// Taking apart: channel `c`, lane `p` is memory value 3p + c, lane
// (3p + c) % 32 of memory vector (3p + c) / 32.
constexpr WordIndex DeinterleaveIndex(int32_t c, bool second) {
  WordIndex index{};
  for (int32_t p = 0; p < 32; ++p) {
    const int32_t at = 3 * p + c;
    const int32_t vector = at / 32;
    const int32_t lane = at % 32;
    if (second)
      index[p] = static_cast<int16_t>(vector == 2 ? 32 + lane : p);
    else
      index[p] = static_cast<int16_t>(vector == 1 ? 32 + lane : lane);
  }
  return index;
}

template <class Make>
constexpr std::array<WordIndex, 6> Indices(Make make) {
  return {make(0, false), make(0, true), make(1, false), make(1, true), make(2, false), make(2, true)};
}
alignas(64) constexpr std::array<WordIndex, 6> kInterleave = Indices(InterleaveIndex);
alignas(64) constexpr std::array<WordIndex, 6> kDeinterleave = Indices(DeinterleaveIndex);

__m512i Load(const WordIndex& index) { return _mm512_load_si512(index.data()); }

// Sixteen fine values to channels, as avx512::ToChannels computes each.
__m256i Channels16(const int32_t* fine, __m512i lowest, __m512i highest, __m128i shift) {
  __m512i v = _mm512_loadu_si512(fine);
  v = _mm512_min_epi32(_mm512_max_epi32(v, lowest), highest);
  v = _mm512_sll_epi32(v, shift);
  v = _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(8)), 4);
  return _mm512_cvtepi32_epi16(v);  // the low 16 bits, as the cast to int16_t keeps
}

__m512i Channels32(const int32_t* fine, __m512i lowest, __m512i highest, __m128i shift) {
  const __m256i low = Channels16(fine, lowest, highest, shift);
  const __m256i high = Channels16(fine + 16, lowest, highest, shift);
  return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1);
}

void ToChannels(const int32_t* const fine[3], int32_t count, const OnePassScale& s, PixelTriplet* out) {
  const __m512i lowest = _mm512_set1_epi32(s.lowest);
  const __m512i highest = _mm512_set1_epi32(s.highest);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  int16_t* const channels = &out[0].channel[0];
  // Streamed past the caches from the first pixel on a 64-byte boundary:
  // (address + 6h) % 64 == 0 for h = (-address / 2) * 11 % 32, 11 being
  // the inverse of 3 modulo 32.
  const uintptr_t address = reinterpret_cast<uintptr_t>(channels);
  const int32_t head = static_cast<int32_t>(((0 - address / 2) * 11) % 32);
  int32_t x = 0;
  if (address % 2 == 0 && count >= head + 32) {
    const int32_t* const start[3] = {fine[0], fine[1], fine[2]};
    avx512::ToChannels(start, head, s, out);
    x = head;
  }
  const bool stream = x == head;
  for (; x + 32 <= count; x += 32) {
    const __m512i y = Channels32(fine[0] + x, lowest, highest, shift);
    const __m512i cb = Channels32(fine[1] + x, lowest, highest, shift);
    const __m512i cr = Channels32(fine[2] + x, lowest, highest, shift);
    for (int32_t k = 0; k < 3; ++k) {
      const __m512i two = _mm512_permutex2var_epi16(y, Load(kInterleave[2 * k]), cb);
      const __m512i all = _mm512_permutex2var_epi16(two, Load(kInterleave[2 * k + 1]), cr);
      if (stream)
        _mm512_stream_si512(reinterpret_cast<__m512i*>(channels + 3 * x + 32 * k), all);
      else
        _mm512_storeu_si512(channels + 3 * x + 32 * k, all);
    }
  }
  if (stream) _mm_sfence();
  if (x < count) {
    const int32_t* const rest[3] = {fine[0] + x, fine[1] + x, fine[2] + x};
    avx512::ToChannels(rest, count - x, s, out + x);
  }
}

// Sixteen channels to samples, as avx512::ToSamples computes each.
__m256i Samples16(__m256i channels, __m512i round, __m128i shift, __m512i mid, __m512i max) {
  __m512i v = _mm512_cvtepi16_epi32(channels);
  v = _mm512_add_epi32(_mm512_sra_epi32(_mm512_add_epi32(v, round), shift), mid);
  v = _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), max);
  return _mm512_cvtepi32_epi16(v);
}

void ToSamples(const PixelTriplet* in, int32_t count, const OnePassScale& s, uint16_t* const samples[3]) {
  const __m512i round = _mm512_set1_epi32(s.round);
  const __m512i mid = _mm512_set1_epi32(s.mid);
  const __m512i max = _mm512_set1_epi32(s.max);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  const int16_t* const channels = &in[0].channel[0];
  int32_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m512i memory[3] = {_mm512_loadu_si512(channels + 3 * x), _mm512_loadu_si512(channels + 3 * x + 32),
                               _mm512_loadu_si512(channels + 3 * x + 64)};
    for (int32_t c = 0; c < 3; ++c) {
      const __m512i two = _mm512_permutex2var_epi16(memory[0], Load(kDeinterleave[2 * c]), memory[1]);
      const __m512i all = _mm512_permutex2var_epi16(two, Load(kDeinterleave[2 * c + 1]), memory[2]);
      const __m256i low = Samples16(_mm512_castsi512_si256(all), round, shift, mid, max);
      const __m256i high = Samples16(_mm512_extracti64x4_epi64(all, 1), round, shift, mid, max);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples[c] + x), low);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(samples[c] + x + 16), high);
    }
  }
  if (x < count) {
    uint16_t* const rest[3] = {samples[0] + x, samples[1] + x, samples[2] + x};
    avx512::ToSamples(in + x, count - x, s, rest);
  }
}

}  // namespace

// The compiler's vectors for these two build each interleaved vector from
// many byte shuffles; two word shuffles a vector do the same.
const LineKernels& Avx512LineKernels() {
  static const LineKernels kernels = [] {
    LineKernels k = avx512::kKernels;
    k.to_channels = ToChannels;
    k.to_samples = ToSamples;
    return k;
  }();
  return kernels;
}

}  // namespace vandrel::render

#pragma GCC diagnostic pop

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
#include "render/convert/convert_lines_impl.h"
#include "render/convert/x86/streamed_line.h"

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
__m256i ChannelsOf(__m512i v, __m512i lowest, __m512i highest, __m128i shift) {
  v = _mm512_min_epi32(_mm512_max_epi32(v, lowest), highest);
  v = _mm512_sll_epi32(v, shift);
  v = _mm512_srai_epi32(_mm512_add_epi32(v, _mm512_set1_epi32(8)), 4);
  return _mm512_cvtepi32_epi16(v);  // the low 16 bits, as the cast to int16_t keeps
}

__m512i Join(__m256i low, __m256i high) { return _mm512_inserti64x4(_mm512_castsi256_si512(low), high, 1); }

__m512i Channels32(const int32_t* fine, __m512i lowest, __m512i highest, __m128i shift) {
  return Join(ChannelsOf(_mm512_loadu_si512(fine), lowest, highest, shift),
              ChannelsOf(_mm512_loadu_si512(fine + 16), lowest, highest, shift));
}

// Three channel vectors of 32 pixels each into memory at `channels`,
// pixel by pixel.
void StoreInterleaved(__m512i y, __m512i cb, __m512i cr, int16_t* channels, bool stream) {
  for (int32_t k = 0; k < 3; ++k) {
    const __m512i two = _mm512_permutex2var_epi16(y, Load(kInterleave[2 * k]), cb);
    const __m512i all = _mm512_permutex2var_epi16(two, Load(kInterleave[2 * k + 1]), cr);
    if (stream)
      _mm512_stream_si512(reinterpret_cast<__m512i*>(channels + 32 * k), all);
    else
      _mm512_storeu_si512(channels + 32 * k, all);
  }
}

void ToChannels(const int32_t* const fine[3], int32_t count, const OnePassScale& s, PixelTriplet* out) {
  const __m512i lowest = _mm512_set1_epi32(s.lowest);
  const __m512i highest = _mm512_set1_epi32(s.highest);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  int16_t* const channels = &out[0].channel[0];
  // Streamed past the caches: the plug-in reads them from memory anyway,
  // and a streaming store does not read the line in first.
  x86::StreamedLine<32>(
      count, avx512::StreamStart(out, count, 32),
      [&](int32_t x, bool stream) {
        const __m512i y = Channels32(fine[0] + x, lowest, highest, shift);
        const __m512i cb = Channels32(fine[1] + x, lowest, highest, shift);
        const __m512i cr = Channels32(fine[2] + x, lowest, highest, shift);
        StoreInterleaved(y, cb, cr, channels + 3 * x, stream);
      },
      [&](int32_t x, int32_t n) {
        const int32_t* const rest[3] = {fine[0] + x, fine[1] + x, fine[2] + x};
        avx512::ToChannels(rest, n, s, out + x);
      });
}

// Thirty-two 16-bit samples to channels, as avx512::WideToChannels maps
// each: the offset from 32768 shifted right by `right` with rounding
// (`bias` holds the half and -32768), or left by `left`, then as
// ChannelsOf.
__m512i WideChannels32(const uint16_t* wide, __m512i bias, __m128i right, __m128i left, __m512i lowest,
                       __m512i highest, __m128i shift) {
  const auto half = [&](__m256i words) {
    const __m512i fine = _mm512_sll_epi32(_mm512_sra_epi32(_mm512_add_epi32(_mm512_cvtepu16_epi32(words), bias), right), left);
    return ChannelsOf(fine, lowest, highest, shift);
  };
  return Join(half(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide))),
              half(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(wide + 16))));
}

void WideToChannels(const uint16_t* const wide[3], int32_t count, const OnePassScale& s, PixelTriplet* out) {
  const __m512i lowest = _mm512_set1_epi32(s.lowest);
  const __m512i highest = _mm512_set1_epi32(s.highest);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  const int32_t bits = s.shift - 2;
  const __m512i bias = _mm512_set1_epi32(bits > 0 ? (1 << (bits - 1)) - 32768 : -32768);
  const __m128i right = _mm_cvtsi32_si128(bits > 0 ? bits : 0);
  const __m128i left = _mm_cvtsi32_si128(bits > 0 ? 0 : -bits);
  int16_t* const channels = &out[0].channel[0];
  // Streamed, as ToChannels streams them.
  x86::StreamedLine<32>(
      count, avx512::StreamStart(out, count, 32),
      [&](int32_t x, bool stream) {
        const __m512i y = WideChannels32(wide[0] + x, bias, right, left, lowest, highest, shift);
        const __m512i cb = WideChannels32(wide[1] + x, bias, right, left, lowest, highest, shift);
        const __m512i cr = WideChannels32(wide[2] + x, bias, right, left, lowest, highest, shift);
        StoreInterleaved(y, cb, cr, channels + 3 * x, stream);
      },
      [&](int32_t x, int32_t n) {
        const uint16_t* const rest[3] = {wide[0] + x, wide[1] + x, wide[2] + x};
        avx512::WideToChannels(rest, n, s, out + x);
      });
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

// Sixteen chroma channels widened, as avx512::ToWideChroma widens each.
__m256i Wide16(__m256i channels) {
  __m512i v = _mm512_add_epi32(_mm512_slli_epi32(_mm512_cvtepi16_epi32(channels), 2), _mm512_set1_epi32(32768));
  v = _mm512_min_epi32(_mm512_max_epi32(v, _mm512_setzero_si512()), _mm512_set1_epi32(65535));
  return _mm512_cvtepi32_epi16(v);
}

void Luma8WideChroma(const PixelTriplet* in, int32_t count, const OnePassScale& s, uint8_t* luma, uint16_t* cb,
                     uint16_t* cr) {
  const __m512i round = _mm512_set1_epi32(s.round);
  const __m512i mid = _mm512_set1_epi32(s.mid);
  const __m512i max = _mm512_set1_epi32(s.max);
  const __m128i shift = _mm_cvtsi32_si128(s.shift);
  const int16_t* const channels = &in[0].channel[0];
  uint16_t* const wide[2] = {cb, cr};
  int32_t x = 0;
  for (; x + 32 <= count; x += 32) {
    const __m512i memory[3] = {_mm512_loadu_si512(channels + 3 * x), _mm512_loadu_si512(channels + 3 * x + 32),
                               _mm512_loadu_si512(channels + 3 * x + 64)};
    __m512i planes[3];
    for (int32_t c = 0; c < 3; ++c) {
      const __m512i two = _mm512_permutex2var_epi16(memory[0], Load(kDeinterleave[2 * c]), memory[1]);
      planes[c] = _mm512_permutex2var_epi16(two, Load(kDeinterleave[2 * c + 1]), memory[2]);
    }
    const __m512i samples = Join(Samples16(_mm512_castsi512_si256(planes[0]), round, shift, mid, max),
                                 Samples16(_mm512_extracti64x4_epi64(planes[0], 1), round, shift, mid, max));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(luma + x), _mm512_cvtepi16_epi8(samples));
    for (int32_t c = 0; c < 2; ++c) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide[c] + x), Wide16(_mm512_castsi512_si256(planes[c + 1])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(wide[c] + x + 16),
                          Wide16(_mm512_extracti64x4_epi64(planes[c + 1], 1)));
    }
  }
  if (x < count) avx512::Luma8WideChroma(in + x, count - x, s, luma + x, cb + x, cr + x);
}

}  // namespace

// The compiler's vectors for these build each interleaved vector from
// many byte shuffles; two word shuffles a vector do the same.
const LineKernels& Avx512LineKernels() {
  static const LineKernels kernels = [] {
    LineKernels k = avx512::kKernels;
    k.to_channels = ToChannels;
    k.wide_to_channels = WideToChannels;
    k.to_samples = ToSamples;
    k.luma8_wide_chroma = Luma8WideChroma;
    return k;
  }();
  return kernels;
}

}  // namespace vandrel::render

#pragma GCC diagnostic pop

// The shape every wider line loop that writes channels shares: plain code up
// to the first pixel where whole vectors of channels can be streamed, the
// vectors, a fence after streaming stores, and plain code for the pixels
// after the last whole vector. Included by the files built for one
// instruction set each; its instantiations take their lambdas, local to
// those files, so nothing built with wider instructions is shared.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace vandrel::render::x86 {

// `head`: the first pixel on a streaming boundary, or -1 (StreamStart).
// `vector(x, stream)` writes pixels x to x + kLanes - 1; `plain(x, n)`
// writes n pixels from x.
template <int32_t kLanes, class Vector, class Plain>
inline void StreamedLine(int32_t count, int32_t head, Vector vector, Plain plain) {
  const bool stream = head >= 0;
  int32_t x = 0;
  if (stream) {
    plain(0, head);
    x = head;
  }
  for (; x + kLanes <= count; x += kLanes) vector(x, stream);
  if (stream) _mm_sfence();  // streaming stores are weakly ordered
  if (x < count) plain(x, count - x);
}

}  // namespace vandrel::render::x86

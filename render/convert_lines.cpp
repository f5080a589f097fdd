// Builds the portable line kernels from the shared implementation and, on x86 builds, picks once
// the fastest set the processor runs: AVX-512 with its BW, VL and VBMI extensions, then AVX2, then
// the portable set.
#define VANDREL_LINES_NAMESPACE plain
#define VANDREL_LINES_NAME "plain"
#include "render/convert_lines_impl.h"

namespace vandrel::render {

#ifdef VANDREL_RENDER_X86_LINES
const LineKernels& Avx2LineKernels();
const LineKernels& Avx512LineKernels();
#endif

namespace {

const LineKernels& Pick() {
#ifdef VANDREL_RENDER_X86_LINES
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    return Avx512LineKernels();
  if (__builtin_cpu_supports("avx2")) return Avx2LineKernels();
#endif
  return plain::kKernels;
}

}  // namespace

const LineKernels& PlainLineKernels() { return plain::kKernels; }

const LineKernels& BestLineKernels() {
  // Pick runs on the first call only, and every later call returns the same set.
  static const LineKernels& best = Pick();
  return best;
}

}  // namespace vandrel::render

#define VANDREL_LINES_NAMESPACE plain
#define VANDREL_LINES_NAME "plain"
#include "render/convert/convert_lines_impl.h"

namespace vandrel::render {

#ifdef VANDREL_RENDER_X86_LINES
const LineKernels& Avx2LineKernels();
const LineKernels& Avx512LineKernels();
#endif

const LineKernels& PlainLineKernels() { return plain::kKernels; }

std::vector<const LineKernels*> RunnableLineKernels() {
  std::vector<const LineKernels*> sets = {&plain::kKernels};
#ifdef VANDREL_RENDER_X86_LINES
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) sets.push_back(&Avx2LineKernels());
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi"))
    sets.push_back(&Avx512LineKernels());
#endif
  return sets;
}

const LineKernels& BestLineKernels() {
  static const LineKernels& best = *RunnableLineKernels().back();
  return best;
}

}  // namespace vandrel::render

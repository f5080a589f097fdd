// Builds the plain line kernels from the shared loop source, in namespace plain, and lists the
// kernel sets this build holds that a processor can run, plain first and then the x86 variants its
// features allow.
#define VANDREL_LINES_NAMESPACE plain
#define VANDREL_LINES_NAME "plain"
#include "render/convert/convert_lines_impl.h"

#include "render/base/processor.h"

namespace vandrel::render {

#ifdef VANDREL_RENDER_X86_LINES
const LineKernels& Avx2LineKernels();
const LineKernels& Avx512LineKernels();
#endif

const LineKernels& PlainLineKernels() { return plain::kKernels; }

std::vector<const LineKernels*> RunnableLineKernels(const ProcessorFeatures& features) {
  std::vector<const LineKernels*> sets = {&plain::kKernels};
#ifdef VANDREL_RENDER_X86_LINES
  if (features.avx2) sets.push_back(&Avx2LineKernels());
  if (features.avx512_vbmi) sets.push_back(&Avx512LineKernels());
#else
  (void)features;
#endif
  return sets;
}

std::vector<const LineKernels*> RunnableLineKernels() { return RunnableLineKernels(ThisProcessor()); }

const LineKernels& BestLineKernels() {
  // Chosen once, on the first call, and kept after that: the list's last entry is the widest,
  // since plain is always first and AVX-512 is pushed last.
  static const LineKernels& best = *RunnableLineKernels().back();
  return best;
}

}  // namespace vandrel::render

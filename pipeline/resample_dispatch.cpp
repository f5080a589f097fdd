// Picks the kernels a pass runs: the fastest set that this build holds and
// this processor runs, asked of the processor at every pass. The 32-bit
// plug-in must run on any SSE2 processor, so nothing here may need more.
#include "pipeline/resample.h"
#include "pipeline/resample_kernels.h"

namespace vandrel {

namespace {

// The set chosen with UseKernelSet, if one was. The benchmark's copy of the
// plug-in (VANDREL_PLAIN_KERNELS) starts and stays with the plain set.
#if defined(VANDREL_PLAIN_KERNELS)
constexpr bool kPlainOnly = true;
#else
constexpr bool kPlainOnly = false;
#endif
bool set_chosen = kPlainOnly;
KernelSet chosen_set = KernelSet::kPlain;

bool ProcessorRuns(KernelSet set) {
#if defined(VANDREL_X86_KERNELS)
  __builtin_cpu_init();
  switch (set) {
    case KernelSet::kPlain:
      return true;
    case KernelSet::kSse2:
      return __builtin_cpu_supports("sse2");
    case KernelSet::kAvx2:
      return __builtin_cpu_supports("avx2");
    case KernelSet::kAvx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni") &&
             __builtin_cpu_supports("avx512vbmi");
  }
  return false;
#else
  return set == KernelSet::kPlain;
#endif
}

}  // namespace

PassKernels KernelsOf(KernelSet set) {
  if (!KernelSetAvailable(set)) return {nullptr, nullptr, nullptr, nullptr, nullptr};
  switch (set) {
#if defined(VANDREL_X86_KERNELS)
    case KernelSet::kSse2:
      return {HorizontalKernelSse2, VerticalKernelSse2, RawWeightsPortable, &kHorizontalLinesSse2,
              &kVerticalLinesSse2};
    case KernelSet::kAvx2:
      return {HorizontalKernelAvx2, VerticalKernelAvx2, RawWeightsAvx2, &kHorizontalLinesAvx2,
              &kVerticalLinesAvx2};
    case KernelSet::kAvx512:
      return {HorizontalKernelAvx512, VerticalKernelAvx512, RawWeightsAvx512,
              &kHorizontalLinesAvx512, &kVerticalLinesAvx512};
#endif
    default:
      return {HorizontalKernelScalar, VerticalKernelScalar, nullptr, nullptr, nullptr};
  }
}

bool KernelSetAvailable(KernelSet set) {
  if (kPlainOnly && set != KernelSet::kPlain) return false;
  return ProcessorRuns(set);
}

KernelSet FastestKernelSet() {
  KernelSet fastest = KernelSet::kPlain;
  for (KernelSet set : kAllKernelSets)
    if (KernelSetAvailable(set)) fastest = set;  // the sets are listed slowest first
  return fastest;
}

KernelSet ActiveKernelSet() { return set_chosen ? chosen_set : FastestKernelSet(); }

bool UseKernelSet(KernelSet set) {
  if (!KernelSetAvailable(set)) return false;
  set_chosen = true;
  chosen_set = set;
  return true;
}

void UseFastestKernelSet() { set_chosen = kPlainOnly; }

}  // namespace vandrel

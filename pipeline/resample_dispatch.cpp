// Picks the kernels a pass runs: the fastest set that this build holds and
// this processor runs. The processor is asked once, at the first pass. The
// 32-bit plug-in must run on any SSE2 processor, so nothing here may need
// more.
#include <cstddef>

#include "pipeline/resample.h"
#include "pipeline/resample_kernels.h"

namespace vandrel {

namespace {

// The fastest set this copy may pick. The benchmark builds one copy of the
// plug-in per set with VANDREL_KERNEL_CEILING=kPlain, kSse2, ... so that each
// is measured through GetFilterTable alone.
#if defined(VANDREL_KERNEL_CEILING)
constexpr KernelSet kCeiling = KernelSet::VANDREL_KERNEL_CEILING;
#else
constexpr KernelSet kCeiling = kAllKernelSets[kKernelSetCount - 1];
#endif

// Each set's kernels and the processor features they need, in the order of
// kAllKernelSets.
struct SetRow {
  KernelSet set;
  PassKernels kernels;
  bool (*processor_runs)();
};

bool Always() { return true; }

#if defined(VANDREL_X86_KERNELS)
bool HasSse2() { return __builtin_cpu_supports("sse2"); }
bool HasAvx2() { return __builtin_cpu_supports("avx2"); }
bool HasAvx512() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni") &&
         __builtin_cpu_supports("avx512vbmi");
}
#endif

constexpr SetRow kSetRows[] = {
    {KernelSet::kPlain, {HorizontalKernelScalar, VerticalKernelScalar, nullptr, nullptr, nullptr},
     Always},
#if defined(VANDREL_X86_KERNELS)
    // SSE2's vertical line kernel runs a reduction whole (whole_reductions),
    // asking for the source lines ahead: in bands it measured up to 2%
    // slower. An enlargement's passes run in bands, 3-4% faster than whole
    // on 1280x720 to 1920x1080 (AMD EPYC, Zen 5).
    {KernelSet::kSse2,
     {HorizontalKernelSse2, VerticalKernelSse2, RawWeightsPortable, &kHorizontalLinesSse2,
      &kVerticalLinesSse2},
     HasSse2},
    {KernelSet::kAvx2,
     {HorizontalKernelAvx2, VerticalKernelAvx2, RawWeightsAvx2, &kHorizontalLinesAvx2,
      &kVerticalLinesAvx2},
     HasAvx2},
    {KernelSet::kAvx512,
     {HorizontalKernelAvx512, VerticalKernelAvx512, RawWeightsAvx512, &kHorizontalLinesAvx512,
      &kVerticalLinesAvx512},
     HasAvx512},
#endif
};

constexpr bool RowsFollowTheSets() {
  for (size_t i = 0; i < sizeof kSetRows / sizeof kSetRows[0]; ++i)
    if (kSetRows[i].set != kAllKernelSets[i]) return false;
  return true;
}
static_assert(RowsFollowTheSets(), "the rows are listed as kernel_sets.h lists the sets");
#if defined(VANDREL_X86_KERNELS)
static_assert(sizeof kSetRows / sizeof kSetRows[0] == kKernelSetCount, "every set has its row");
#endif

// What the processor was found to run, by set; filled on first use.
struct Availability {
  bool known;
  bool runs[kKernelSetCount];
  KernelSet fastest;
};
Availability availability;

const Availability& Available() {
  if (availability.known) return availability;
#if defined(VANDREL_X86_KERNELS)
  __builtin_cpu_init();
#endif
  availability.fastest = KernelSet::kPlain;
  for (const SetRow& row : kSetRows) {
    const bool runs = row.set <= kCeiling && row.processor_runs();
    availability.runs[static_cast<int32_t>(row.set)] = runs;
    if (runs) availability.fastest = row.set;  // the rows are listed slowest first
  }
  availability.known = true;
  return availability;
}

// The set chosen with UseKernelSet, if one was.
bool set_chosen = false;
KernelSet chosen_set = KernelSet::kPlain;

}  // namespace

bool KernelSetAvailable(KernelSet set) {
  const int32_t index = static_cast<int32_t>(set);
  return index >= 0 && index < kKernelSetCount && Available().runs[index];
}

PassKernels KernelsOf(KernelSet set) {
  if (KernelSetAvailable(set))
    for (const SetRow& row : kSetRows)
      if (row.set == set) return row.kernels;
  return {nullptr, nullptr, nullptr, nullptr, nullptr};
}

KernelSet FastestKernelSet() { return Available().fastest; }

KernelSet ActiveKernelSet() { return set_chosen ? chosen_set : FastestKernelSet(); }

bool UseKernelSet(KernelSet set) {
  if (!KernelSetAvailable(set)) return false;
  set_chosen = true;
  chosen_set = set;
  return true;
}

void UseFastestKernelSet() { set_chosen = false; }

}  // namespace vandrel

// The kernel sets, in one table: the plain set first, the others slowest
// first, each with the name that tests and benchmarks print. The plain set
// is the reference throughout: plain tables (BuildLanczosTables) and the
// scalar kernels. The others build the same tables faster
// (BuildLanczosTablesFast) and run vector kernels, and give the same output
// bit for bit. A new set is a row here, its kernels' files, its row in the
// dispatcher (resample_dispatch.cpp), a copy of the plug-in held to it
// (CMakeLists.txt) and its level in bench/ (zimg's matching cpu_type).
#pragma once

#include <cstdint>

#define VANDREL_KERNEL_SETS(ROW) \
  ROW(kPlain, "plain")           \
  ROW(kSse2, "sse2")             \
  ROW(kAvx2, "avx2")             \
  ROW(kAvx512, "avx512")

namespace vandrel {

#define VANDREL_KERNEL_SET_ID(id, name) id,
#define VANDREL_KERNEL_SET_VALUE(id, name) KernelSet::id,
#define VANDREL_KERNEL_SET_NAME(id, name) name,
enum class KernelSet : int32_t { VANDREL_KERNEL_SETS(VANDREL_KERNEL_SET_ID) };
constexpr KernelSet kAllKernelSets[] = {VANDREL_KERNEL_SETS(VANDREL_KERNEL_SET_VALUE)};
constexpr const char* kKernelSetNames[] = {VANDREL_KERNEL_SETS(VANDREL_KERNEL_SET_NAME)};
#undef VANDREL_KERNEL_SET_ID
#undef VANDREL_KERNEL_SET_VALUE
#undef VANDREL_KERNEL_SET_NAME

constexpr int32_t kKernelSetCount = static_cast<int32_t>(sizeof kAllKernelSets / sizeof kAllKernelSets[0]);

constexpr const char* KernelSetName(KernelSet set) { return kKernelSetNames[static_cast<int32_t>(set)]; }

}  // namespace vandrel

/*
 * Asks the processor once, on the first call, which wide instruction sets it runs, and keeps that
 * one answer for the rest of the process.
 */
#include "render/base/processor.h"

namespace vandrel::render {

namespace {

ProcessorFeatures Ask() {
  ProcessorFeatures features;
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  features.avx2 = __builtin_cpu_supports("avx2");
  features.avx512_vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                         __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
#endif
  return features;
}

}  // namespace

const ProcessorFeatures& ThisProcessor() {
  // A function-local static is initialised exactly once even when threads call this together, so
  // Ask runs only once.
  static const ProcessorFeatures features = Ask();
  return features;
}

}  // namespace vandrel::render

// The fast table builder's raw weights for AVX2: the same loop as the
// baseline's (lanczos_raw_weights.h), in wider vectors.
#include "pipeline/lanczos_raw_weights.h"
#include "pipeline/resample_kernels.h"

namespace vandrel {

void RawWeightsAvx2(double kernel_scale, const double* offsets, int32_t count, double* raw,
                    double* error) {
  RawWeightsLoop(kernel_scale, offsets, count, raw, error);
}

}  // namespace vandrel

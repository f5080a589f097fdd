// The shared line kernels, built again in the avx2 namespace.
#define VANDREL_LINES_NAMESPACE avx2
#define VANDREL_LINES_NAME "avx2"
#include "render/convert_lines_impl.h"

namespace vandrel::render {
const LineKernels& Avx2LineKernels() { return avx2::kKernels; }
}  // namespace vandrel::render

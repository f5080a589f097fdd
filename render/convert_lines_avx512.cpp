#define VANDREL_LINES_NAMESPACE avx512
#define VANDREL_LINES_NAME "avx512"
#include "render/convert_lines_impl.h"

namespace vandrel::render {
const LineKernels& Avx512LineKernels() { return avx512::kKernels; }
}  // namespace vandrel::render

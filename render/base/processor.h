// What this processor runs beyond the build's baseline, asked of it once per
// process. Code that picks a variant by instruction set asks here, so that
// every choice in the renderer rests on the same answer.
#pragma once

namespace vandrel::render {

struct ProcessorFeatures {
  bool avx2 = false;
  // AVX-512 F, BW and VL with VBMI's byte shuffles: the level the renderer's
  // wide line loops are built for.
  bool avx512_vbmi = false;
};

// The features of the processor this process runs on; all false where the
// build is not for x86.
const ProcessorFeatures& ThisProcessor();

}  // namespace vandrel::render

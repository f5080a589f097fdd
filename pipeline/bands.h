// The order in which a frame's two passes run band by band. The horizontal
// pass reads source line l from the frame buffer and writes line l of the
// work buffer; the vertical pass reads work lines through its table and
// writes output line y into the frame buffer, over source line y. Run whole,
// one after the other, the vertical pass reads lines long gone from the
// caches. Run in bands, the horizontal pass stays only a little ahead of the
// vertical one, and the result is the same as long as
//   - every work line that output line y reads is written before y is, and
//   - source line y is read (horizontal line y done) before y is written.
#pragma once

#include <cstdint>

#include "pipeline/axis_plan.h"

namespace vandrel {

// Runs lines [first_line, end_line) of one pass.
using LinesFn = void (*)(void* context, int32_t first_line, int32_t end_line);

// Runs horizontal lines [0, source_lines) and vertical output lines
// [0, vertical.pass_height) each exactly once, interleaved so that both
// conditions above hold, with horizontal lines in bands of `band_lines`
// (a multiple of the kernels' blocks). A reduction goes down the frame: its
// output line y reads lines at and below y. An enlargement goes up it: its
// output line y reads lines above y, and going down the horizontal pass
// would have to run ahead to line y first. The direction that keeps fewer
// work lines between the two passes is taken.
void RunInBands(const AxisPlan& vertical, int32_t source_lines, int32_t band_lines,
                LinesFn horizontal_lines, LinesFn vertical_lines, void* context);

}  // namespace vandrel

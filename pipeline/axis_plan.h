// The resize plan of one axis, and the crop it comes from. The pipeline knows
// only these records and the pixel buffers; tracks and keyframes stay in
// host/ and keyframes/, which hand it plain values and the plans to fill.
#pragma once

#include <cstdint>

namespace vandrel {

// The crop of one frame in source pixels, in Side order. Lives only while a
// frame is planned.
struct CropMargins {
  double top;
  double bottom;
  double left;
  double right;
};

struct AxisPlan {
  int32_t source_extent;    // source pixels along the axis; taps at or beyond it weigh 0
  double cropped_extent;    // source_extent - (leading + trailing), source pixels
  int32_t output_extent;    // output pixels along the axis; rows of both tables
  double leading_margin;    // source pixels cut on the side of position 0
  double trailing_margin;   // source pixels cut on the far side
  int32_t pass_width;       // pixels per line the pass writes
  int32_t pass_height;      // lines the pass writes
  int32_t taps;             // source pixels weighed per output pixel; columns of both tables
  int32_t line_stride;      // pixels from one line to the next, both buffers
  double scale;             // output_extent / cropped_extent
  double kernel_scale;      // scale below 1, else exactly 1
  double support;           // 3 / kernel_scale: kernel half-width in source pixels
  int32_t* weights;         // output_extent rows of taps weights, signed 16.16
  int32_t* indices;         // output_extent rows of taps source positions, whole-frame
};

// The plans of one frame: the horizontal pass first, then the vertical one.
struct FramePlans {
  AxisPlan horizontal;
  AxisPlan vertical;
};

}  // namespace vandrel

/*
 * Runs the two resampling passes of a frame, each over weight and index tables built for that pass
 * alone. RunPass is the whole-pass path: it skips a pass that writes nothing, takes the active
 * kernel set, lets PassTables hold the plan's tables for the pass's lifetime, builds them and
 * calls the set's pass kernel. ResampleFrame prepares both passes at once through PreparedLines
 * when the set has line kernels and both plans share a stride. It then hands RunInBands two
 * callbacks that read one shared FramePasses record, the horizontal one writing frame lines into
 * the work buffer and the vertical one writing work lines back into the frame. The scalar kernels
 * sum each channel in 64 bits and round through FixedToSample.
 */
#include "pipeline/resample.h"

#include <cstddef>
#include <cstdint>
#include <new>

#include "pipeline/bands.h"
#include "pipeline/lanczos_tables.h"
#include "pipeline/resample_kernels.h"

namespace vandrel {

namespace {

// The tables of one pass; released on every way out of the pass.
class PassTables {
 public:
  // Each table holds output_extent rows of `taps` entries. When rows * taps ints would overflow
  // size_t, nothing is allocated. For example, 1080 rows of 8 taps give 8640 ints per table.
  explicit PassTables(AxisPlan& plan) : plan_(plan) {
    const size_t rows = static_cast<size_t>(plan.output_extent);
    const size_t taps = static_cast<size_t>(plan.taps);
    if (taps != 0 && rows > SIZE_MAX / sizeof(int32_t) / taps) return;
    // Nothrow new yields null instead of throwing, so a failure shows up through Allocated. One
    // table may be allocated while the other is not; the destructor deletes both either way.
    plan.weights = new (std::nothrow) int32_t[rows * taps];
    plan.indices = new (std::nothrow) int32_t[rows * taps];
  }
  // Deleting both before nulling them leaves the plan holding no pointer to freed tables once the
  // pass is over.
  ~PassTables() {
    delete[] plan_.weights;
    delete[] plan_.indices;
    plan_.weights = nullptr;
    plan_.indices = nullptr;
  }
  bool Allocated() const { return plan_.weights != nullptr && plan_.indices != nullptr; }

 private:
  AxisPlan& plan_;
};

// A pass with no pixels to write has nothing to compute: a width or height
// track at 0 or below (a host value outside the track's range) ends there,
// before any kernel multiplies it into an offset.
bool WritesNothing(const AxisPlan& plan) {
  return plan.output_extent <= 0 || plan.pass_width <= 0 || plan.pass_height <= 0;
}

// The plain set has no raw-weights function, so its tables come from BuildLanczosTables; the other
// sets hand theirs to the fast builder.
bool BuildTables(AxisPlan& plan, const PassKernels& kernels) {
  return kernels.raw_weights == nullptr ? BuildLanczosTables(plan)
                                        : BuildLanczosTablesFast(plan, kernels.raw_weights);
}

// The empty check comes first, so a pass with nothing to write allocates nothing. The kernels are
// fetched before the tables are built, because BuildTables needs the set's raw_weights. `tables`
// lives until the return, so the kernel call still sees the tables, and they are freed right after
// it.
bool RunPass(AxisPlan& plan, bool horizontal, const PixelTriplet* source,
             PixelTriplet* destination) {
  if (WritesNothing(plan)) return true;
  const PassKernels kernels = KernelsOf(ActiveKernelSet());
  PassTables tables(plan);
  if (!tables.Allocated() || !BuildTables(plan, kernels)) return false;
  return (horizontal ? kernels.horizontal : kernels.vertical)(plan, source, destination);
}

// A pass's line kernel with its tables built and its state prepared;
// releases both on every way out.
class PreparedLines {
 public:
  // tables_ is declared first, so the tables exist before prepare runs and are freed only after
  // the destructor body has released the state. state_ stays null when allocation, table building
  // or prepare fails, and Ready then reports false.
  PreparedLines(AxisPlan& plan, const PassKernels& kernels, const LineKernel& kernel)
      : tables_(plan), kernel_(kernel) {
    if (tables_.Allocated() && BuildTables(plan, kernels)) state_ = kernel.prepare(plan);
  }
  ~PreparedLines() {
    if (state_ != nullptr) kernel_.release(state_);
  }
  bool Ready() const { return state_ != nullptr; }
  // Runs the kernel on lines [first_line, end_line); this is meant only for an object whose Ready
  // is true.
  void Lines(const AxisPlan& plan, const PixelTriplet* source, PixelTriplet* destination,
             int32_t first_line, int32_t end_line) const {
    kernel_.lines(state_, plan, source, destination, first_line, end_line);
  }

 private:
  PassTables tables_;
  const LineKernel& kernel_;
  void* state_ = nullptr;
};

// Horizontal lines in bands of this many: a multiple of every kernel's
// block of lines (16 with AVX2).
constexpr int32_t kBandLines = 16;

// The single context that RunInBands passes back to both callbacks. Everything it points to is a
// local or an argument of ResampleFrame, and it must outlive that RunInBands call.
struct FramePasses {
  const AxisPlan* horizontal;
  const AxisPlan* vertical;
  const PreparedLines* horizontal_lines;
  const PreparedLines* vertical_lines;
  PixelTriplet* frame;
  PixelTriplet* work;
};

// Horizontal lines [first_line, end_line) go from the frame into the work buffer. VerticalBand
// below writes lines from work back into the frame.
void HorizontalBand(void* context, int32_t first_line, int32_t end_line) {
  const FramePasses& f = *static_cast<const FramePasses*>(context);
  f.horizontal_lines->Lines(*f.horizontal, f.frame, f.work, first_line, end_line);
}

void VerticalBand(void* context, int32_t first_line, int32_t end_line) {
  const FramePasses& f = *static_cast<const FramePasses*>(context);
  f.vertical_lines->Lines(*f.vertical, f.work, f.frame, first_line, end_line);
}

}  // namespace

// Row x of each table starts at x * taps. Only the first InFrameTaps entries are summed. Weights
// are 16.16 fixed point, so a single weight of 65536 on a value of 100 gives 6553600, and (6553600
// + 32768) >> 16 = 100.
void HorizontalPixelScalar(const AxisPlan& plan, const PixelTriplet* line,
                           PixelTriplet* out_line, int32_t x) {
  const int32_t* const weights = plan.weights + static_cast<size_t>(x) * plan.taps;
  const int32_t* const indices = plan.indices + static_cast<size_t>(x) * plan.taps;
  const int32_t in_frame = InFrameTaps(plan, indices);
  int64_t sum[3] = {0, 0, 0};
  for (int32_t t = 0; t < in_frame; ++t) {
    const PixelTriplet& pixel = line[indices[t]];
    for (int c = 0; c < 3; ++c) sum[c] += int64_t{pixel.channel[c]} * weights[t];
  }
  for (int c = 0; c < 3; ++c) out_line[x].channel[c] = FixedToSample(sum[c]);
}

namespace {

// The row of the vertical pass's tables for output line y, read once per line.
struct VerticalRow {
  const int32_t* weights;
  const int32_t* indices;
  int32_t in_frame;
};

// Computed once per output line, so the pixel loop neither repeats the row offset nor calls
// InFrameTaps again.
VerticalRow RowOfLine(const AxisPlan& plan, int32_t y) {
  const int32_t* const indices = plan.indices + static_cast<size_t>(y) * plan.taps;
  return {plan.weights + static_cast<size_t>(y) * plan.taps, indices, InFrameTaps(plan, indices)};
}

// Channels [first_channel, end_channel) of output pixel x of one line of the
// vertical pass, each summed over the row's taps in order.
inline void VerticalPixel(const VerticalRow& row, const PixelTriplet* source, ptrdiff_t stride,
                          int32_t x, int first_channel, int end_channel, PixelTriplet& out) {
  int64_t sum[3] = {0, 0, 0};
  for (int32_t t = 0; t < row.in_frame; ++t) {
    // The indices of the vertical pass are source line numbers, so each one is scaled by the
    // stride to reach column x.
    const PixelTriplet& pixel = source[row.indices[t] * stride + x];
    for (int c = first_channel; c < end_channel; ++c) sum[c] += int64_t{pixel.channel[c]} * row.weights[t];
  }
  for (int c = first_channel; c < end_channel; ++c) out.channel[c] = FixedToSample(sum[c]);
}

}  // namespace

// Values count channels flat along the line, three to a pixel, so a range may start and end
// mid-pixel. For first_value 4 and end_value 8: v = 4 gives pixel 1, channels 1 and 2; v = 6 gives
// pixel 2, channels 0 and 1; then v = 8 ends the loop.
void VerticalValuesScalar(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination, int32_t y, int32_t first_value,
                          int32_t end_value) {
  const ptrdiff_t stride = plan.line_stride;
  const VerticalRow row = RowOfLine(plan, y);
  PixelTriplet* const out = destination + y * stride;
  for (int32_t v = first_value; v < end_value;) {
    const int32_t x = v / 3;
    const int first_channel = v % 3;
    const int end_channel = end_value - v < 3 - first_channel ? first_channel + (end_value - v) : 3;
    VerticalPixel(row, source, stride, x, first_channel, end_channel, out[x]);
    v += end_channel - first_channel;
  }
}

// The plain passes: each output pixel, or line, the plain way.
bool HorizontalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                            PixelTriplet* destination) {
  // Source and destination lines sit at the same offset, y * line_stride, in their buffers.
  for (int32_t y = 0; y < plan.pass_height; ++y) {
    const ptrdiff_t at = static_cast<ptrdiff_t>(y) * plan.line_stride;
    for (int32_t x = 0; x < plan.pass_width; ++x)
      HorizontalPixelScalar(plan, source + at, destination + at, x);
  }
  return true;
}

bool VerticalKernelScalar(const AxisPlan& plan, const PixelTriplet* source,
                          PixelTriplet* destination) {
  const ptrdiff_t stride = plan.line_stride;
  for (int32_t y = 0; y < plan.pass_height; ++y) {
    const VerticalRow row = RowOfLine(plan, y);
    PixelTriplet* const out = destination + y * stride;
    for (int32_t x = 0; x < plan.pass_width; ++x) VerticalPixel(row, source, stride, x, 0, 3, out[x]);
  }
  return true;
}

bool ResampleHorizontal(AxisPlan& plan, const PixelTriplet* source, PixelTriplet* destination) {
  return RunPass(plan, true, source, destination);
}

bool ResampleVertical(AxisPlan& plan, const PixelTriplet* source, PixelTriplet* destination) {
  return RunPass(plan, false, source, destination);
}

// Runs a line kernel over every line in one go. It returns false only when prepare fails, and then
// it writes nothing.
bool RunLineKernel(const LineKernel& kernel, const AxisPlan& plan, const PixelTriplet* source,
                   PixelTriplet* destination) {
  void* const state = kernel.prepare(plan);
  if (state == nullptr) return false;
  kernel.lines(state, plan, source, destination, 0, plan.pass_height);
  kernel.release(state);
  return true;
}

bool ResampleFrame(AxisPlan& horizontal, AxisPlan& vertical, PixelTriplet* frame,
                   PixelTriplet* work) {
  // Falls back to the two whole passes when the set has no line kernels, when the vertical line
  // kernel is flagged whole_reductions and the vertical scale is below 1, when either pass writes
  // nothing, or when the strides differ.
  const PassKernels kernels = KernelsOf(ActiveKernelSet());
  // Bands need both passes over the same lines of the same buffers.
  if (kernels.horizontal_lines == nullptr || (kernels.vertical_lines->whole_reductions && vertical.scale < 1) ||
      WritesNothing(horizontal) || WritesNothing(vertical) ||
      horizontal.line_stride != vertical.line_stride)
    return RunPass(horizontal, true, frame, work) && RunPass(vertical, false, work, frame);

  const PreparedLines horizontal_lines(horizontal, kernels, *kernels.horizontal_lines);
  // Nothing has been written yet, so the frame still holds the source.
  if (!horizontal_lines.Ready()) return false;
  const PreparedLines vertical_lines(vertical, kernels, *kernels.vertical_lines);
  // The horizontal pass still runs over every line, so `work` ends as it would after the two-pass
  // path's first step, while `frame` is left untouched.
  if (!vertical_lines.Ready()) {
    horizontal_lines.Lines(horizontal, frame, work, 0, horizontal.pass_height);
    return false;
  }
  FramePasses passes = {&horizontal, &vertical, &horizontal_lines, &vertical_lines, frame, work};
  // Both PreparedLines outlive this call. On return they are destroyed in reverse order, the
  // vertical state and tables before the horizontal ones.
  RunInBands(vertical, horizontal.pass_height, kBandLines, HorizontalBand, VerticalBand, &passes);
  return true;
}

bool ResizeFrame(const CropMargins& crop, const FrameSizes& sizes, PixelTriplet* frame_buffer,
                 PixelTriplet* work_buffer, FramePlans& plans) {
  // The plans are written into the caller's `plans`, which must stay alive through the resampling.
  PlanFrame(crop, sizes, plans);
  return ResampleFrame(plans.horizontal, plans.vertical, frame_buffer, work_buffer);
}

}  // namespace vandrel

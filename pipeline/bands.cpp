#include "pipeline/bands.h"

#include <algorithm>

#include "pipeline/lanczos_tables.h"

namespace vandrel {

namespace {

// The work lines output line y reads, [first, end), within the lines the
// horizontal pass writes; empty (first == end) for a row with no tap inside
// the frame.
struct Reach {
  int32_t first;
  int32_t end;
};

Reach ReachOf(const AxisPlan& vertical, int32_t y, int32_t source_lines) {
  const int32_t* const indices = vertical.indices + static_cast<size_t>(y) * vertical.taps;
  const int32_t taps = InFrameTaps(vertical, indices);
  if (taps == 0) return {0, 0};
  const int32_t first = std::min(indices[0], source_lines);
  return {first, std::min(first + taps, source_lines)};
}

// Going down: horizontal lines [0, end) must be done before output line y.
int32_t DownwardNeed(Reach r, int32_t y, int32_t source_lines) {
  return std::max(r.end, std::min(y + 1, source_lines));
}

// Going up: horizontal lines [start, source_lines) must be done before
// output line y.
int32_t UpwardNeed(Reach r, int32_t y, int32_t source_lines) {
  const int32_t own = std::min(y, source_lines);
  return r.first < r.end ? std::min(r.first, own) : own;
}

}  // namespace

void RunInBands(const AxisPlan& vertical, int32_t source_lines, int32_t band_lines,
                LinesFn horizontal_lines, LinesFn vertical_lines, void* context) {
  const int32_t lines = source_lines;
  const int32_t outputs = vertical.pass_height;
  // Work lines held between the two passes at the worst output line, each way.
  int64_t downward_span = 0, upward_span = 0;
  for (int32_t y = 0; y < outputs; ++y) {
    const Reach r = ReachOf(vertical, y, lines);
    if (r.first == r.end) continue;
    downward_span = std::max<int64_t>(downward_span, DownwardNeed(r, y, lines) - r.first);
    upward_span = std::max<int64_t>(upward_span, r.end - UpwardNeed(r, y, lines));
  }

  if (downward_span <= upward_span) {
    int32_t done = 0;  // horizontal lines [0, done) are done
    int32_t y = 0;
    while (y < outputs) {
      int32_t ready = y;
      while (ready < outputs && DownwardNeed(ReachOf(vertical, ready, lines), ready, lines) <= done)
        ++ready;
      if (ready > y) {
        vertical_lines(context, y, ready);
        y = ready;
        continue;
      }
      const int32_t need = DownwardNeed(ReachOf(vertical, y, lines), y, lines);
      const int32_t end = std::min(lines, (need + band_lines - 1) / band_lines * band_lines);
      horizontal_lines(context, done, end);
      done = end;
    }
    if (done < lines) horizontal_lines(context, done, lines);
    return;
  }

  int32_t start = lines;  // horizontal lines [start, lines) are done
  int32_t y = outputs;    // output lines [y, outputs) are done
  while (y > 0) {
    int32_t ready = y;
    while (ready > 0 && UpwardNeed(ReachOf(vertical, ready - 1, lines), ready - 1, lines) >= start)
      --ready;
    if (ready < y) {
      vertical_lines(context, ready, y);
      y = ready;
      continue;
    }
    const int32_t need = UpwardNeed(ReachOf(vertical, y - 1, lines), y - 1, lines);
    const int32_t first = need / band_lines * band_lines;
    horizontal_lines(context, first, start);
    start = first;
  }
  if (start > 0) horizontal_lines(context, 0, start);
}

}  // namespace vandrel

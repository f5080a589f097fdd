// The order of a frame's two passes in bands, seen through recording line
// runners: every line of both passes once, no work line read before it is
// written, no source line overwritten before it is read, and the two passes
// close together whichever way the frame is resized.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "built_plan.h"
#include "pipeline/bands.h"
#include "pipeline/lanczos_tables.h"

namespace vandrel {
namespace {

using testing::BuiltPlan;

struct Recorder {
  const AxisPlan* vertical = nullptr;
  int32_t source_lines = 0;
  std::vector<int32_t> horizontal_runs;  // per line: how often it ran
  std::vector<int32_t> vertical_runs;
  std::vector<bool> written;  // output line y written over source line y
  int32_t most_held = 0;      // work lines done and still to be read, at worst
  std::string fault;

  std::vector<std::vector<int32_t>> readers;  // per work line: the output lines that read it

  void Start(const AxisPlan& plan, int32_t lines) {
    vertical = &plan;
    source_lines = lines;
    horizontal_runs.assign(lines, 0);
    vertical_runs.assign(plan.pass_height, 0);
    written.assign(lines, false);
    readers.assign(lines, {});
    for (int32_t y = 0; y < plan.pass_height; ++y) {
      const int32_t* indices = plan.indices + static_cast<size_t>(y) * plan.taps;
      const int32_t taps = InFrameTaps(plan, indices);
      for (int32_t l = indices[0]; l < indices[0] + taps && l < lines; ++l) readers[l].push_back(y);
    }
  }

  // Work lines done that an output line not yet written still reads.
  int32_t Held() const {
    int32_t held = 0;
    for (int32_t l = 0; l < source_lines; ++l)
      if (horizontal_runs[l] != 0 &&
          std::any_of(readers[l].begin(), readers[l].end(), [&](int32_t y) { return vertical_runs[y] == 0; }))
        ++held;
    return held;
  }
};

void RecordHorizontal(void* context, int32_t first, int32_t end) {
  Recorder& r = *static_cast<Recorder*>(context);
  if (first >= end) r.fault += "empty horizontal band; ";
  for (int32_t l = first; l < end; ++l) {
    if (l < 0 || l >= r.source_lines) {
      r.fault += "horizontal line " + std::to_string(l) + " outside the frame; ";
      continue;
    }
    if (r.written[l]) r.fault += "source line " + std::to_string(l) + " read after it was overwritten; ";
    ++r.horizontal_runs[l];
  }
  r.most_held = std::max(r.most_held, r.Held());
}

void RecordVertical(void* context, int32_t first, int32_t end) {
  Recorder& r = *static_cast<Recorder*>(context);
  if (first >= end) r.fault += "empty vertical batch; ";
  for (int32_t y = first; y < end; ++y) {
    const int32_t* indices = r.vertical->indices + static_cast<size_t>(y) * r.vertical->taps;
    const int32_t taps = InFrameTaps(*r.vertical, indices);
    for (int32_t l = indices[0]; l < indices[0] + taps && l < r.source_lines; ++l)
      if (r.horizontal_runs[l] == 0)
        r.fault += "output line " + std::to_string(y) + " read work line " + std::to_string(l) +
                   " before it was written; ";
    if (y < r.source_lines) {
      if (r.horizontal_runs[y] == 0)
        r.fault += "output line " + std::to_string(y) + " overwrote an unread source line; ";
      r.written[y] = true;
    }
    ++r.vertical_runs[y];
  }
}

struct BandCase {
  int32_t source_lines;
  int32_t output_lines;
  double top, bottom;  // margins, source lines
  int32_t band;
};

// Reductions and enlargements, crops at either end, negative margins that
// reach past the frame, outputs of one line, bands of 1 to 32 lines.
const BandCase kCases[] = {
    {1080, 720, 0, 0, 16},      {720, 1080, 0, 0, 16},   {480, 1080, 0, 0, 16},
    {2160, 1080, 0, 0, 16},     {1080, 720, 12.5, 70.2, 16}, {1080, 720, 90.5, 0.25, 8},
    {300, 777, 250.5, 10, 16},  {777, 300, 3.25, 600.5, 32}, {200, 200, 0, 0, 16},
    {200, 200, -30.5, 12, 16},  {61, 200, -100, -50, 16}, {131, 17, -6.5, -9.5, 1},
    {9, 1, 0, 0, 16},           {1, 9, 0, 0, 16},        {1, 1, 0, 0, 16},
    {45, 46, 0.5, 0, 3},        {1000, 33, 0, 0, 16},    {33, 1000, 0, 0, 16},
};

TEST(Bands, EveryLineOnceAndInAnOrderThatKeepsTheResult) {
  for (const BandCase& c : kCases) {
    const BuiltPlan vertical(c.source_lines, c.top, c.bottom, c.output_lines);
    AxisPlan plan = vertical.plan;
    plan.pass_height = c.output_lines;
    Recorder r;
    r.Start(plan, c.source_lines);
    RunInBands(plan, c.source_lines, c.band, RecordHorizontal, RecordVertical, &r);
    const std::string what = std::to_string(c.source_lines) + " -> " + std::to_string(c.output_lines) +
                             " lines, margins " + std::to_string(c.top) + ", " + std::to_string(c.bottom);
    EXPECT_EQ(r.fault, "") << what;
    EXPECT_EQ(std::count(r.horizontal_runs.begin(), r.horizontal_runs.end(), 1), c.source_lines) << what;
    EXPECT_EQ(std::count(r.vertical_runs.begin(), r.vertical_runs.end(), 1), c.output_lines) << what;
    // Whole passes one after the other would hold every line; in bands the
    // passes stay a kernel's reach and two bands apart, either way.
    EXPECT_LE(r.most_held, std::min(c.source_lines, plan.taps + 2 * c.band + 1)) << what;
  }
}

// Rows no Lanczos table holds, as the fallback for a kernel that reaches
// nothing writes them: the nearest pixel and its neighbours, taps past the
// frame, rows in no order.
TEST(Bands, RowsOfAnyReachKeepTheOrder) {
  const int32_t source_lines = 40;
  const int32_t firsts[] = {39, 0, 35, 2, 40, 17, 17, 38, 5, 90, 0, 22};
  AxisPlan plan{};
  plan.source_extent = source_lines;
  plan.taps = 7;
  plan.output_extent = plan.pass_height = static_cast<int32_t>(std::size(firsts));
  std::vector<int32_t> indices;
  for (int32_t first : firsts)
    for (int32_t t = 0; t < plan.taps; ++t) indices.push_back(first + t);
  plan.indices = indices.data();
  for (int32_t band : {1, 4, 16}) {
    Recorder r;
    r.Start(plan, source_lines);
    RunInBands(plan, source_lines, band, RecordHorizontal, RecordVertical, &r);
    EXPECT_EQ(r.fault, "") << "bands of " << band;
    EXPECT_EQ(std::count(r.horizontal_runs.begin(), r.horizontal_runs.end(), 1), source_lines);
    EXPECT_EQ(std::count(r.vertical_runs.begin(), r.vertical_runs.end(), 1), plan.pass_height);
  }
}

}  // namespace
}  // namespace vandrel

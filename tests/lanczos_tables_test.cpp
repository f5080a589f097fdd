#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

#include "pipeline/lanczos_tables.h"
#include "pipeline/plan_frame.h"
#include "pipeline/resample.h"
#include "built_plan.h"

namespace vandrel {
namespace {

using Tables = testing::BuiltPlan;

TEST(BuildLanczosTables, TwoToOneRowMatchesHandWorkedWeights) {
  Tables t(720, 0.0, 0.0, 360);
  ASSERT_EQ(t.plan.taps, 13);
  EXPECT_EQ(t.First(5), 5);
  const std::vector<int32_t> expected = {241,   986,  -2228, -4367, 8880, 29254, 29254,
                                         8880, -4367, -2228, 986,   241,  0};
  EXPECT_EQ(t.Weights(5), expected);
  EXPECT_EQ(std::accumulate(expected.begin(), expected.end(), 0), 65532);
  for (int32_t tap = 0; tap < 13; ++tap) EXPECT_EQ(t.indices[5 * 13 + tap], 5 + tap);
}

TEST(BuildLanczosTables, IdentityWeighsOnlyTheCentrePixel) {
  Tables t(16, 0.0, 0.0, 16);
  ASSERT_EQ(t.plan.taps, 7);
  for (int32_t i = 0; i < 16; ++i) {
    const int32_t first = i >= 2 ? i - 2 : 0;
    EXPECT_EQ(t.First(i), first) << "row " << i;
    const std::vector<int32_t> row = t.Weights(i);
    for (int32_t tap = 0; tap < 7; ++tap)
      EXPECT_EQ(row[tap], first + tap == i ? 65536 : 0) << "row " << i << " tap " << tap;
  }
}

TEST(BuildLanczosTables, FarEdgeRowsRenormaliseOverTheFrame) {
  Tables t(20, 0.0, 0.0, 10);  // 2:1, the last sample centred on 19.0
  const int32_t row = 9;
  const int32_t first = t.First(row);
  EXPECT_EQ(first, 13);
  const std::vector<int32_t> w = t.Weights(row);
  int32_t in_frame_sum = 0;
  for (int32_t tap = 0; tap < t.plan.taps; ++tap) {
    if (first + tap >= 20) {
      EXPECT_EQ(w[tap], 0) << "tap " << tap << " lies past the frame";
    } else {
      in_frame_sum += w[tap];
    }
  }
  EXPECT_NEAR(in_frame_sum, 65536, t.plan.taps);
  // The same sample without the frame's end would spread over more pixels.
  Tables wide(40, 0.0, 20.0, 10);
  EXPECT_GT(w[19 - first], wide.Weights(row)[19 - first]);
  EXPECT_EQ(InFrameTaps(t.plan, &t.indices[row * t.plan.taps]), 7);
}

TEST(BuildLanczosTables, SamplesBeyondTheKernelsReachTakeTheNearestPixel) {
  // Negative margins put samples far outside the frame on both sides.
  Tables t(10, -100.0, -100.0, 10);
  EXPECT_EQ(t.First(0), 0);
  EXPECT_EQ(t.Weights(0)[0], 65536);
  EXPECT_EQ(t.First(9), 9);
  EXPECT_EQ(t.Weights(9)[0], 65536);
  for (int32_t row : {0, 9}) {
    const std::vector<int32_t> w = t.Weights(row);
    EXPECT_EQ(std::accumulate(w.begin(), w.end(), 0), 65536);
  }
}

// Weights are truncated toward zero, so a row's 16.16 weights add up to a
// little less (or, where negative ones truncate up, a little more) than
// 65536: the filter's gain is not exactly 1, and a flat field at full scale
// comes back a step or two darker. This is how the product has always
// filtered; "fixing" it changes every output.
struct GainCase {
  int32_t source;
  int32_t output;
  int32_t least_row_sum;
  int32_t most_row_sum;
  int16_t flat;
  int16_t lowest;  // the flat field after the pass, over the whole line
  int16_t highest;
};

TEST(FlatField, GainOfTheTruncatedWeights) {
  const GainCase cases[] = {
      {720, 360, 65532, 65535, 32767, 32765, 32767},
      {720, 360, 65532, 65535, -32768, -32767, -32766},
      {720, 360, 65532, 65535, 8192, 8192, 8192},
      {720, 360, 65532, 65535, -8192, -8192, -8191},
      {1920, 1080, 65532, 65537, 32767, 32765, 32767},
      {1920, 1080, 65532, 65537, -32768, -32768, -32766},
      {1280, 1920, 65534, 65536, 32767, 32766, 32767},
      {100, 100, 65536, 65536, 32767, 32767, 32767},
      {100, 100, 65536, 65536, -32768, -32768, -32768},
  };
  for (const GainCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.source << " -> " << c.output << ", flat " << c.flat);
    Tables t(c.source, 0.0, 0.0, c.output);
    int32_t least = INT32_MAX, most = INT32_MIN;
    for (int32_t row = 0; row < c.output; ++row) {
      const std::vector<int32_t> w = t.Weights(row);
      const int32_t sum = std::accumulate(w.begin(), w.end(), 0);
      least = std::min(least, sum);
      most = std::max(most, sum);
    }
    EXPECT_EQ(least, c.least_row_sum);
    EXPECT_EQ(most, c.most_row_sum);

    t.plan.pass_width = c.output;
    t.plan.pass_height = 1;
    t.plan.line_stride = std::max(c.source, c.output);
    std::vector<PixelTriplet> line(t.plan.line_stride, PixelTriplet{{c.flat, c.flat, c.flat}});
    std::vector<PixelTriplet> out(line.size());
    ASSERT_TRUE(HorizontalKernelScalar(t.plan, line.data(), out.data()));
    int16_t lowest = INT16_MAX, highest = INT16_MIN;
    for (int32_t x = 0; x < c.output; ++x)
      for (int16_t value : out[x].channel) {
        lowest = std::min(lowest, value);
        highest = std::max(highest, value);
      }
    EXPECT_EQ(lowest, c.lowest);
    EXPECT_EQ(highest, c.highest);
  }
}

struct RoundingCase {
  int64_t sum;
  int16_t sample;
};

TEST(FixedToSample, RoundsHalvesUpAndSaturates) {
  const RoundingCase cases[] = {
      {98304, 2},   {32768, 1},      {32767, 0},      {-32768, 0},      {-32769, -1},
      {-98304, -1}, {0, 0},          {32767LL * 65536, 32767},          {-32768LL * 65536, -32768},
      {40000LL * 65536, 32767},      {-40000LL * 65536, -32768},
  };
  for (const RoundingCase& c : cases) EXPECT_EQ(FixedToSample(c.sum), c.sample) << c.sum;
}

}  // namespace
}  // namespace vandrel

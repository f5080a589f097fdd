#include <gtest/gtest.h>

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

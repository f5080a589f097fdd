// The fast table builder against the plain one: every weight and index of
// every row must be the same, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pipeline/lanczos_tables.h"
#include "pipeline/plan_frame.h"
#include "pipeline/resample.h"
#include "vector_sets.h"

namespace vandrel {
namespace {

struct PlanCase {
  int32_t source;
  double leading;
  double trailing;
  int32_t output;
};

// With the raw weights of one vector set.
void ExpectSameTables(KernelSet set, const PlanCase& c) {
  AxisPlan plan{};
  PlanAxis(plan, c.source, c.leading, c.trailing, c.output);
  const size_t size = static_cast<size_t>(plan.output_extent) * plan.taps;
  std::vector<int32_t> plain_weights(size), plain_indices(size);
  plan.weights = plain_weights.data();
  plan.indices = plain_indices.data();
  ASSERT_TRUE(BuildLanczosTables(plan));
  const RawWeightsFn raw_weights = KernelsOf(set).raw_weights;
  ASSERT_NE(raw_weights, nullptr);
  std::vector<int32_t> fast_weights(size, -7), fast_indices(size, -7);
  plan.weights = fast_weights.data();
  plan.indices = fast_indices.data();
  ASSERT_TRUE(BuildLanczosTablesFast(plan, raw_weights));
  const std::string what = std::to_string(c.source) + " -> " + std::to_string(c.output) +
                           ", margins " + std::to_string(c.leading) + " " + std::to_string(c.trailing);
  for (size_t i = 0; i < size; ++i) {
    ASSERT_EQ(fast_weights[i], plain_weights[i]) << what << ", row " << i / plan.taps << " tap " << i % plan.taps;
    ASSERT_EQ(fast_indices[i], plain_indices[i]) << what << ", row " << i / plan.taps << " tap " << i % plan.taps;
  }
}

using FastTables = testing::VectorSetTest;
INSTANTIATE_TEST_SUITE_P(Sets, FastTables, ::testing::ValuesIn(testing::VectorSets()), testing::SetName);

TEST_P(FastTables, MatchThePlainTablesBitForBit) {
  const PlanCase cases[] = {
      {720, 0.0, 0.0, 360},         // 2:1, every row the same offset
      {1280, 0.0, 0.0, 1920},       // 2:3, offsets repeating every third row
      {1920, 12.37, 9.71, 1280},    // a moving crop: no offset repeats
      {1080, 8.3, 11.8, 720},
      {3840, 0.0, 0.0, 1920},       // 13 taps
      {1920, 0.0, 0.0, 500},        // 23 taps
      {640, 3.5, 2.25, 61},         // beyond 21 taps
      {97, 0.0, 0.0, 29},
      {16, 0.0, 0.0, 16},           // identity
      {1, 0.0, 0.0, 5},             // a single source pixel
      {5, 0.0, 0.0, 1},             // a single output pixel
      {55, -100.0, -100.0, 80},     // far outside the frame: nearest pixels
      {130, -6.5, -3.25, 131},      // negative margins
      {300, 140.5, 150.25, 7},      // a crop of under ten pixels
  };
  for (const PlanCase& c : cases) ExpectSameTables(GetParam(), c);
}

TEST_P(FastTables, MatchThePlainTablesOnRandomPlans) {
  std::mt19937 rng(99);
  std::uniform_int_distribution<int32_t> extent(1, 700);
  std::uniform_real_distribution<double> margin(-20.0, 60.0);
  for (int n = 0; n < 150; ++n) {
    const int32_t source = extent(rng);
    ExpectSameTables(GetParam(), {source, margin(rng), margin(rng), extent(rng)});
  }
}

// The builder's bounds take ApproximateSine within 2^-45 of std::sin; it
// should lie within a few ulps.
TEST(ApproximateSine, AgreesWithTheLibrary) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> wide(-10.0, 10.0);
  std::uniform_real_distribution<double> near_zero(-0.8, 0.8);
  double worst = 0.0;
  for (int n = 0; n < 200000; ++n) {
    const double y = n % 2 == 0 ? wide(rng) : near_zero(rng) * std::pow(2.0, -(n % 40));
    const double difference = std::fabs(ApproximateSine(y) - std::sin(y));
    const double scale = std::fabs(y) <= std::atan(1.0) ? std::fabs(std::sin(y)) : 1.0;
    if (scale > 0.0 && difference / scale > worst) worst = difference / scale;
  }
  EXPECT_LE(worst, std::ldexp(1.0, -50));
}

}  // namespace
}  // namespace vandrel

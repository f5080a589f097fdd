// One axis planned and its tables built the plain way, owned by the test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "pipeline/lanczos_tables.h"
#include "pipeline/plan_frame.h"

namespace vandrel::testing {

struct BuiltPlan {
  BuiltPlan(int32_t source, double leading, double trailing, int32_t output) {
    PlanAxis(plan, source, leading, trailing, output);
    weights.resize(static_cast<size_t>(plan.output_extent) * plan.taps);
    indices.resize(weights.size());
    plan.weights = weights.data();
    plan.indices = indices.data();
    EXPECT_TRUE(BuildLanczosTables(plan));
  }
  std::vector<int32_t> Weights(int32_t row) const {
    return {weights.begin() + row * plan.taps, weights.begin() + (row + 1) * plan.taps};
  }
  int32_t First(int32_t row) const { return indices[row * plan.taps]; }
  AxisPlan plan{};
  std::vector<int32_t> weights;
  std::vector<int32_t> indices;
};

}  // namespace vandrel::testing

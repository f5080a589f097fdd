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
  // Tables of `taps` taps a row, all 0 at source position 0, for a test to
  // fill in with rows no Lanczos table holds.
  void ClearTables(int32_t taps) {
    plan.taps = taps;
    weights.assign(static_cast<size_t>(plan.output_extent) * taps, 0);
    indices.assign(weights.size(), 0);
    plan.weights = weights.data();
    plan.indices = indices.data();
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

/*
 * Checks how a frame's resize is planned. PlanAxis turns a source extent, two crop margins and an
 * output extent into the kernel scale, support and tap count for one axis. PlanFrame does this for
 * both axes from an interpolated crop and the frame sizes. InterpolateCrop reads margins in
 * hundredths of a pixel from a keyframe block, interpolating between keyframes, and gives zero
 * margins outside them or for a block that fails BlockIsUsable.
 */
#include <gtest/gtest.h>

#include <climits>

#include "common/plugin_state.h"
#include "keyframes/crop_at_frame.h"
#include "pipeline/plan_frame.h"
#include "test_support.h"

namespace vandrel {
namespace {

using testing::MakeBlock;

struct ScaleCase {
  int32_t source;
  int32_t output;
  double kernel_scale;
  double support;
  int32_t taps;
};

class AxisPlanning : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(AxisPlanning, KernelWidensOnlyForReductions) {
  const ScaleCase c = GetParam();
  AxisPlan plan{};
  PlanAxis(plan, c.source, 0.0, 0.0, c.output);
  EXPECT_DOUBLE_EQ(plan.kernel_scale, c.kernel_scale);
  EXPECT_NEAR(plan.support, c.support, 1e-9);
  EXPECT_EQ(plan.taps, c.taps);
  EXPECT_DOUBLE_EQ(plan.cropped_extent, c.source);
}

// The kernel scale is output / source capped at 1, and the support is 3 divided by it. The rows
// agree with taps = floor(2 × support) + 1: 0.7 gives 4.2857 and 9 taps, and 0.4 gives 7.5 and 16.
INSTANTIATE_TEST_SUITE_P(ScaleTable, AxisPlanning,
                         ::testing::Values(ScaleCase{1000, 1000, 1.0, 3.0, 7},
                                           ScaleCase{1000, 3000, 1.0, 3.0, 7},
                                           ScaleCase{100, 7919, 1.0, 3.0, 7},
                                           ScaleCase{1000, 700, 0.7, 4.2857142857, 9},
                                           ScaleCase{1000, 500, 0.5, 6.0, 13},
                                           ScaleCase{1000, 400, 0.4, 7.5, 16},
                                           ScaleCase{1000, 300, 0.3, 10.0, 21}));

TEST(PlanFrame, CropOf720x480ReducedToHalfWidth) {
  // Margins are hundredths of a pixel, so 1050 and 950 crop 10.5 and 9.5 pixels. That leaves 700
  // of 720, which halves to 350 for a scale of 0.5, a support of 6 and 13 taps.
  const KeyframeBlock block = MakeBlock({{0, 0, 0, 1050, 950}, {100, 0, 0, 1050, 950}});
  FramePlans plans{};
  PlanFrame(InterpolateCrop(block, 40), FrameSizes{720, 480, 350, 480, 800}, plans);
  const AxisPlan& horizontal_plan = plans.horizontal;
  const AxisPlan& vertical_plan = plans.vertical;

  EXPECT_DOUBLE_EQ(horizontal_plan.cropped_extent, 700.0);
  EXPECT_DOUBLE_EQ(horizontal_plan.leading_margin, 10.5);
  EXPECT_DOUBLE_EQ(horizontal_plan.trailing_margin, 9.5);
  EXPECT_DOUBLE_EQ(horizontal_plan.scale, 0.5);
  EXPECT_DOUBLE_EQ(horizontal_plan.kernel_scale, 0.5);
  EXPECT_DOUBLE_EQ(horizontal_plan.support, 6.0);
  EXPECT_EQ(horizontal_plan.taps, 13);
  EXPECT_EQ(horizontal_plan.output_extent, 350);
  EXPECT_EQ(horizontal_plan.pass_width, 350);
  EXPECT_EQ(horizontal_plan.pass_height, 480);
  EXPECT_DOUBLE_EQ(vertical_plan.scale, 1.0);
  EXPECT_EQ(vertical_plan.taps, 7);
  // Both passes span 350 by 480, since the horizontal pass already narrows each line; 800 is the
  // stride for both.
  EXPECT_EQ(vertical_plan.pass_width, 350);
  EXPECT_EQ(vertical_plan.pass_height, 480);
  EXPECT_EQ(horizontal_plan.line_stride, 800);
  EXPECT_EQ(vertical_plan.line_stride, 800);
}

struct InterpolationCase {
  int32_t frame;
  double top;
};

TEST(InterpolateCrop, LinearBetweenKeyframesAndZeroOutside) {
  const KeyframeBlock block = MakeBlock({{0, 1000, 0, 0, 0}, {100, 2000, 0, 0, 0}, {200, 500, 0, 0, 0}});
  const InterpolationCase cases[] = {
      {-5, 0.0}, {0, 10.0}, {25, 12.5}, {50, 15.0}, {100, 20.0}, {150, 12.5}, {200, 5.0}, {201, 0.0},
  };
  for (const InterpolationCase& c : cases) {
    EXPECT_DOUBLE_EQ(InterpolateCrop(block, c.frame).top, c.top) << "frame " << c.frame;
  }
}

TEST(InterpolateCrop, UnusableBlocksCropNothing) {
  KeyframeBlock unseeded{};
  KeyframeBlock one = MakeBlock({{0, 500, 500, 500, 500}});
  KeyframeBlock too_many = MakeBlock({{0, 500, 500, 500, 500}, {10, 500, 500, 500, 500}});
  too_many.count = 11;
  KeyframeBlock unordered = MakeBlock({{0, 500, 0, 0, 0}, {10, 500, 0, 0, 0}, {10, 500, 0, 0, 0}});
  KeyframeBlock bad_sentinel = MakeBlock({{0, 500, 0, 0, 0}, {10, 500, 0, 0, 0}});
  bad_sentinel.entries[3].frame = 5;
  KeyframeBlock negative = MakeBlock({{0, 500, 0, 0, 0}, {10, 500, 0, 0, 0}});
  negative.count = -3;
  for (const KeyframeBlock* block : {&unseeded, &one, &too_many, &unordered, &bad_sentinel, &negative}) {
    EXPECT_FALSE(BlockIsUsable(*block));
    const CropMargins crop = InterpolateCrop(*block, 0);
    EXPECT_EQ(crop.top, 0.0);
    EXPECT_EQ(crop.bottom, 0.0);
    EXPECT_EQ(crop.left, 0.0);
    EXPECT_EQ(crop.right, 0.0);
  }
}

TEST(InterpolateCrop, FarApartKeyframesDoNotOverflow) {
  // MakeBlock puts keyframes after a leading sentinel, so this moves only the sentinel. The two
  // keyframes lie four billion frames apart, beyond int32, yet frame 0 sits midway: (100 + 300) /
  // 2 = 200 hundredths, or 2.0.
  KeyframeBlock block = MakeBlock({{-2000000000, 100, 0, 0, 0}, {2000000000, 300, 0, 0, 0}});
  block.entries[0].frame = INT_MIN;
  EXPECT_DOUBLE_EQ(InterpolateCrop(block, 0).top, 2.0);
}

TEST(PlanAxis, MarginsThatReachTheExtentLeaveTheAxisUncropped) {
  AxisPlan plan{};
  // Margins of 60 + 40 reach the whole extent of 100, so both are dropped; at 59.99 a hundredth of
  // a pixel remains and the crop stands.
  PlanAxis(plan, 100, 60.0, 40.0, 50);
  EXPECT_EQ(plan.leading_margin, 0.0);
  EXPECT_EQ(plan.trailing_margin, 0.0);
  EXPECT_DOUBLE_EQ(plan.cropped_extent, 100.0);
  PlanAxis(plan, 100, 59.99, 40.0, 50);
  EXPECT_DOUBLE_EQ(plan.leading_margin, 59.99);
}

TEST(PlanAxis, TapsNeverExceedTheFrame) {
  AxisPlan plan{};
  PlanAxis(plan, 10, 0.0, 0.0, 3);  // scale 0.3 would want 21 taps
  EXPECT_EQ(plan.taps, 10);
  // Negative margins widen the cropped extent far past the frame. That shrinks the scale and
  // inflates the wanted taps, which are held to the 1920 pixels there are.
  PlanAxis(plan, 1920, -20000000.0, -1.0, 32);  // a damaged block's margins
  EXPECT_EQ(plan.taps, 1920);
}

}  // namespace
}  // namespace vandrel

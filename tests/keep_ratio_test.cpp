#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <ostream>
#include <random>

#include "common/plugin_state.h"
#include "keyframes/keep_ratio_modes.h"
#include "keyframes/keep_ratio.h"
#include "test_support.h"

namespace vandrel {
namespace {

using testing::MakeBlock;

// Margins in hundredths of a pixel, in Side order.
struct Margins {
  int32_t top, bottom, left, right;
};

// What the selected keyframe holds before each test. No operation computes a
// negative margin from these tests' tracks, so every write shows.
constexpr int32_t kUnwritten = -7;
constexpr int32_t kSelected = 2;

// Every track value and every word of the keyframe block.
using Snapshot = std::array<int32_t, kTrackCount + sizeof(KeyframeBlock) / 4>;

class AspectKeeping : public ::testing::Test {
 protected:
  void SetUp() override {
    record_.track_values = values_;
    source_size = {1920, 1080};
    keyframe_block = MakeBlock({{0, 101, 102, 103, 104},
                                {50, kUnwritten, kUnwritten, kUnwritten, kUnwritten},
                                {100, 301, 302, 303, 304}});
    values_[TrackSwitch] = kSelected;
  }

  void SetMargins(Margins m) {
    const int32_t hundredths[4] = {m.top, m.bottom, m.left, m.right};
    for (int32_t side = SideTop; side <= SideRight; ++side) {
      values_[WholeTrackOf(Side(side))] = hundredths[side] / 100;
      values_[FracTrackOf(Side(side))] = hundredths[side] % 100;
    }
  }

  int32_t TrackMargin(Side side) const {
    return values_[WholeTrackOf(side)] * 100 + values_[FracTrackOf(side)];
  }

  Margins TrackMargins() const {
    return {TrackMargin(SideTop), TrackMargin(SideBottom), TrackMargin(SideLeft),
            TrackMargin(SideRight)};
  }

  KeyframeEntry& Selected() { return keyframe_block.entries[kSelected]; }

  Snapshot Take() const {
    Snapshot s;
    std::memcpy(s.data(), values_, sizeof(values_));
    std::memcpy(s.data() + kTrackCount, &keyframe_block, sizeof(KeyframeBlock));
    return s;
  }

  template <typename Call>
  void ExpectNoWrite(Call call) {
    const Snapshot before = Take();
    call();
    EXPECT_EQ(Take(), before);
  }

  void Edit(int32_t track, int32_t mode) { KeepAspectOnEdit(&record_, track, mode); }
  void Fit(int32_t mode) { FitAspectOnModeChange(mode, &record_); }

  int32_t values_[kTrackCount] = {};
  FilterTable record_{};
};

void ExpectMargins(const Margins& actual, const Margins& expected, const char* what) {
  SCOPED_TRACE(what);
  EXPECT_EQ(actual.top, expected.top);
  EXPECT_EQ(actual.bottom, expected.bottom);
  EXPECT_EQ(actual.left, expected.left);
  EXPECT_EQ(actual.right, expected.right);
}

// The corner each mode keeps fixed, as the user chooses it: the two sides
// that meet there are never moved; the other side of each axis may be.
struct Corner {
  Side vertical;
  Side horizontal;
};
constexpr Corner kFixedCorner[] = {
    {SideTop, SideRight},     // 1
    {SideTop, SideLeft},      // 2
    {SideBottom, SideRight},  // 3
    {SideBottom, SideLeft},   // 4
};
static_assert(sizeof kFixedCorner / sizeof kFixedCorner[0] == kAspectModeCount,
              "every mode names its fixed corner here");

// The side of the axis that `side` lies on which `mode` may move.
Side MovableSide(int32_t mode, Side side) {
  const Corner corner = kFixedCorner[mode - 1];
  return Side((side <= SideBottom ? corner.vertical : corner.horizontal) ^ 1);
}

// Whatever the margins, the source and the operation, a mode leaves the two
// sides of its corner as they were, in the tracks and in the keyframe, and
// the crop ends at the source's aspect ratio to within the hundredth that
// the moved side is rounded to.
TEST_F(AspectKeeping, EveryModeKeepsItsCornerAndTheSourceRatio) {
  std::mt19937 rng(12);
  std::uniform_int_distribution<int32_t> margin(0, 60000);
  const int32_t sizes[][2] = {{1920, 1080}, {720, 576}, {1080, 1920}, {3, 1000}};
  const int32_t kFit = -1;
  const int32_t operations[] = {kFit,      TrackTop,  TrackTopFrac,  TrackBottom, TrackBottomFrac,
                                TrackLeft, TrackLeftFrac, TrackRight, TrackRightFrac};
  for (int32_t mode = 1; mode <= kAspectModeCount; ++mode) {
    const Corner corner = kFixedCorner[mode - 1];
    for (const auto& size : sizes) {
      for (const int32_t operation : operations) {
        for (int trial = 0; trial < 20; ++trial) {
          SetUp();
          source_size = {size[0], size[1]};
          const Margins before = {margin(rng), margin(rng), margin(rng), margin(rng)};
          SetMargins(before);
          const KeyframeEntry stored = Selected();
          if (operation == kFit) {
            Fit(mode);
          } else {
            Edit(operation, mode);
          }
          SCOPED_TRACE(::testing::Message() << "mode " << mode << ", " << size[0] << "x" << size[1]
                                            << ", operation " << operation << ", margins "
                                            << before.top << " " << before.bottom << " "
                                            << before.left << " " << before.right);
          const int32_t hundredths[4] = {before.top, before.bottom, before.left, before.right};
          for (const Side fixed : {corner.vertical, corner.horizontal}) {
            EXPECT_EQ(TrackMargin(fixed), hundredths[fixed]) << "side " << fixed;
            EXPECT_EQ(MarginOf(Selected(), fixed), MarginOf(const_cast<KeyframeEntry&>(stored), fixed));
          }
          const Margins after = TrackMargins();
          // (top + bottom) / height == (left + right) / width, in hundredths
          // times both extents; the moved side is off by half a hundredth at
          // most, plus the double arithmetic's last bits.
          const double vertical = double(after.top) + after.bottom;
          const double horizontal = double(after.left) + after.right;
          const double slack = 0.5 * std::max(size[0], size[1]) + 1e-6 * (vertical + horizontal) * size[0];
          EXPECT_NEAR(vertical * size[0], horizontal * size[1], slack);
        }
      }
    }
  }
}

constexpr int32_t U = kUnwritten;

struct AspectCase {
  const char* name;
  bool fit;              // FitAspectOnModeChange, else KeepAspectOnEdit
  int32_t mode;
  int32_t edited_track;  // edits only
  Margins before;        // tracks
  Margins after;         // tracks
  Margins keyframe;      // the selected entry; U where nothing is written
  int32_t width = 1920;  // source
  int32_t height = 1080;
};

void PrintTo(const AspectCase& c, std::ostream* os) { *os << c.name; }

class AspectCases : public AspectKeeping, public ::testing::WithParamInterface<AspectCase> {};

TEST_P(AspectCases, TracksAndSelectedKeyframe) {
  const AspectCase& c = GetParam();
  source_size = {c.width, c.height};
  SetMargins(c.before);
  KeyframeBlock expected_block = keyframe_block;
  expected_block.entries[kSelected] = {50, c.keyframe.top, c.keyframe.bottom, c.keyframe.left,
                                       c.keyframe.right};
  if (c.fit) {
    Fit(c.mode);
  } else {
    Edit(c.edited_track, c.mode);
  }
  ExpectMargins(TrackMargins(), c.after, "tracks");
  for (int32_t side = SideTop; side <= SideRight; ++side) {
    EXPECT_GE(values_[FracTrackOf(Side(side))], 0);
    EXPECT_LE(values_[FracTrackOf(Side(side))], 99);
  }
  const KeyframeEntry& k = Selected();
  ExpectMargins({k.top, k.bottom, k.left, k.right}, c.keyframe, "selected keyframe");
  EXPECT_EQ(std::memcmp(&keyframe_block, &expected_block, sizeof(KeyframeBlock)), 0)
      << "only the selected keyframe's margins may change";
}

// The worked examples, on the default 1920 x 1080 source.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, AspectCases,
    ::testing::Values(
        AspectCase{"EditTopMode2MovesRight", false, 2, TrackTop, {10000, 5025, 4000, 3050},
                   {10000, 5025, 4000, 22711}, {U, U, U, 22711}},
        AspectCase{"EditTopMode2RefitsBottom", false, 2, TrackTop, {1000, 2000, 50000, 3050},
                   {1000, 27125, 50000, 0}, {U, 27125, U, 0}},
        AspectCase{"EditTopMode4RefitsTopItself", false, 4, TrackTop, {1000, 2000, 50000, 3050},
                   {26125, 2000, 50000, 0}, {26125, U, U, 0}},
        AspectCase{"FitMode1MovesLeft", true, 1, 0, {10000, 5025, 4000, 3050},
                   {10000, 5025, 23661, 3050}, {U, U, 23661, U}},
        AspectCase{"FitMode3MovesTop", true, 3, 0, {1000, 0, 20000, 10000},
                   {16875, 0, 20000, 10000}, {16875, U, U, U}}),
    [](const ::testing::TestParamInfo<AspectCase>& info) { return info.param.name; });

// An edit of top in mode 2 moves right; the fallback would refit bottom.
// The needed right margin is 0.01 x 1920 / 1080 (or 1.08 x 1920 / 1080) minus
// left. The last case needs exactly -0.005 in binary: an edit of left in mode
// 1 on a 2 x 1 source needs 0.01 x 1 / 2 - 0.01 for bottom, so v is 0.
INSTANTIATE_TEST_SUITE_P(
    NeededValueNearZero, AspectCases,
    ::testing::Values(
        AspectCase{"SlightlyBelowZeroIsWrittenAsZero", false, 2, TrackTop, {1, 0, 2, 50},
                   {1, 0, 2, 0}, {U, U, U, 0}},
        AspectCase{"ExactlyZeroIsWrittenAsZero", false, 2, TrackTop, {108, 0, 192, 50},
                   {108, 0, 192, 0}, {U, U, U, 0}},
        AspectCase{"BelowMinusHalfAHundredthFallsBack", false, 2, TrackTop, {1, 0, 3, 50},
                   {1, 1, 3, 0}, {U, 1, U, 0}},
        AspectCase{"MinusHalfAHundredthIsWrittenAsZero", false, 1, TrackLeft, {1, 50, 1, 0},
                   {1, 0, 1, 0}, {U, 0, U, U}, 2, 1}),
    [](const ::testing::TestParamInfo<AspectCase>& info) { return info.param.name; });

TEST_F(AspectKeeping, UnknownSourceSizeChangesNothing) {
  const int32_t sizes[][2] = {{0, 1080}, {1920, 0}, {0, 0}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(::testing::Message() << size[0] << " x " << size[1]);
    source_size = {size[0], size[1]};
    SetMargins({10000, 5025, 4000, 3050});
    ExpectNoWrite([&] { Edit(TrackTop, 2); });
    ExpectNoWrite([&] { Edit(TrackLeft, 2); });
    ExpectNoWrite([&] { Fit(1); });
  }
}

// 65536 x 65536 wraps to 0 as a 32-bit product.
TEST_F(AspectKeeping, SizeWhoseProductWrapsIsStillKnown) {
  source_size = {65536, 65536};
  SetMargins({10000, 5025, 4000, 3050});
  Edit(TrackTop, 1);
  EXPECT_EQ(TrackMargin(SideLeft), 11975);  // 150.25 - 30.50, square source
  EXPECT_EQ(Selected().left, 11975);
}

TEST_F(AspectKeeping, HundredthsEditMovesTheSameSideAsItsWholePixels) {
  const Margins starts[] = {
      {10000, 5025, 4000, 3050},  // the moved side takes the other axis's need
      {1000, 2000, 50000, 3050},  // the moved side would go below 0
      {30000, 1, 20, 5099},
  };
  for (const Margins& start : starts) {
    for (int32_t mode = 1; mode <= kAspectModeCount; ++mode) {
      for (int32_t side = SideTop; side <= SideRight; ++side) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode << " side " << side << " start "
                                          << start.top);
        SetUp();
        SetMargins(start);
        const Snapshot initial = Take();
        Edit(WholeTrackOf(Side(side)), mode);
        const Snapshot by_whole = Take();
        EXPECT_NE(by_whole, initial) << "the edit moved nothing";
        SetUp();
        SetMargins(start);
        Edit(FracTrackOf(Side(side)), mode);
        EXPECT_EQ(Take(), by_whole);
      }
    }
  }
}

TEST_F(AspectKeeping, FallbackRefitsTheEditedSideWhereTheModeMovesIt) {
  // [mode - 1][edited side]: whether the fallback replaces the user's value
  // (else the edited side's opposite grows).
  for (int32_t mode = 1; mode <= kAspectModeCount; ++mode) {
    for (int32_t edited = SideTop; edited <= SideRight; ++edited) {
      SCOPED_TRACE(::testing::Message() << "mode " << mode << " edited side " << edited);
      SetUp();
      // 1.00 on each side of the edited axis, 500.00 on each of the other:
      // the moved side alone would have to go far below 0.
      const bool vertical_edit = edited <= SideBottom;
      const int32_t a = 100, b = 50000;
      SetMargins(vertical_edit ? Margins{a, a, b, b} : Margins{b, b, a, a});
      Edit(WholeTrackOf(Side(edited)), mode);

      const Side refit = MovableSide(mode, Side(edited));
      const Side kept = Side(refit ^ 1);
      const Side moved = MovableSide(mode, vertical_edit ? SideLeft : SideTop);
      const Side moved_opposite = Side(moved ^ 1);

      EXPECT_EQ(TrackMargin(moved), 0);
      EXPECT_EQ(TrackMargin(moved_opposite), b);
      EXPECT_EQ(TrackMargin(kept), a);
      EXPECT_GT(TrackMargin(refit), a);
      // The edited axis now takes the same fraction of its extent as the
      // moved axis's remaining side, to the nearest hundredth.
      const double edited_extent = vertical_edit ? 1080.0 : 1920.0;
      const double other_extent = vertical_edit ? 1920.0 : 1080.0;
      EXPECT_NEAR(TrackMargin(refit) + a, b * edited_extent / other_extent, 0.5 + 1e-9);

      EXPECT_EQ(MarginOf(Selected(), refit), TrackMargin(refit));
      EXPECT_EQ(MarginOf(Selected(), moved), 0);
      EXPECT_EQ(MarginOf(Selected(), kept), kUnwritten);
      EXPECT_EQ(MarginOf(Selected(), moved_opposite), kUnwritten);
    }
  }
}

TEST_F(AspectKeeping, FitWithAllMarginsZeroWritesZeroIntoTheHorizontalSide) {
  for (int32_t mode = 1; mode <= kAspectModeCount; ++mode) {
    SCOPED_TRACE(mode);
    SetUp();
    Fit(mode);
    ExpectMargins(TrackMargins(), {0, 0, 0, 0}, "tracks");
    const Side written = MovableSide(mode, SideLeft);
    for (int32_t side = SideTop; side <= SideRight; ++side)
      EXPECT_EQ(MarginOf(Selected(), Side(side)), side == written ? 0 : kUnwritten) << side;
  }
}

TEST_F(AspectKeeping, FitWhenTheRatioHoldsWritesTheHorizontalSideBackUnchanged) {
  // 108.00 / 1080 == 192.00 / 1920 exactly; quarters are exact in binary.
  const Margins exact = {4050, 6750, 9225, 9975};
  for (int32_t mode = 1; mode <= kAspectModeCount; ++mode) {
    SCOPED_TRACE(mode);
    SetUp();
    SetMargins(exact);
    Fit(mode);
    ExpectMargins(TrackMargins(), exact, "tracks");
    const Side written = MovableSide(mode, SideLeft);
    for (int32_t side = SideTop; side <= SideRight; ++side)
      EXPECT_EQ(MarginOf(Selected(), Side(side)),
                side == written ? TrackMargin(written) : kUnwritten)
          << side;
  }
}

TEST_F(AspectKeeping, FitNeverMakesAMarginSmallerAndRestoresTheRatio) {
  std::mt19937 rng(4);
  std::uniform_int_distribution<int32_t> extent(1, 4096), whole(0, 1024), hundredths(0, 99),
      mode(1, kAspectModeCount);
  for (int32_t i = 0; i < 3000; ++i) {
    SetUp();
    const int32_t width = extent(rng), height = extent(rng);
    source_size = {width, height};
    for (int32_t side = SideTop; side <= SideRight; ++side) {
      values_[WholeTrackOf(Side(side))] = whole(rng);
      values_[FracTrackOf(Side(side))] = hundredths(rng);
    }
    const Margins before = TrackMargins();
    const int32_t m = mode(rng);
    SCOPED_TRACE(::testing::Message() << width << " x " << height << " mode " << m << " margins "
                                      << before.top << " " << before.bottom << " " << before.left
                                      << " " << before.right);
    Fit(m);
    const Margins after = TrackMargins();
    ASSERT_GE(after.top, before.top);
    ASSERT_GE(after.bottom, before.bottom);
    ASSERT_GE(after.left, before.left);
    ASSERT_GE(after.right, before.right);
    // One side, rounded to the nearest hundredth: the two fractions differ by
    // at most half a hundredth of the moved axis.
    const double vertical = (after.top + after.bottom) * 0.01;
    const double horizontal = (after.left + after.right) * 0.01;
    ASSERT_LE(std::fabs(vertical * width - horizontal * height),
              0.005 * std::max(width, height) + 1e-6);
  }
}

TEST_F(AspectKeeping, ModeOutsideOneToFourChangesNothing) {
  SetMargins({10000, 5025, 4000, 3050});
  for (int32_t mode : {0, 5, -1, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(mode);
    ExpectNoWrite([&] { Edit(TrackTop, mode); });
    ExpectNoWrite([&] { Edit(TrackRightFrac, mode); });
    ExpectNoWrite([&] { Fit(mode); });
  }
}

TEST_F(AspectKeeping, EditedTrackOutsideTheMarginsChangesNothing) {
  SetMargins({10000, 5025, 4000, 3050});
  const int32_t tracks[] = {TrackSwitch, TrackGetSet, TrackKarMode, -1, kTrackCount,
                            INT32_MIN,   INT32_MAX};
  for (int32_t track : tracks) {
    SCOPED_TRACE(track);
    ExpectNoWrite([&] { Edit(track, 2); });
  }
}

// " SWITCH" is the host's value; an edit that cannot be stored in a keyframe
// is not shown in the tracks either.
TEST_F(AspectKeeping, SelectionOutsideTheKeyframesChangesNothing) {
  SetMargins({10000, 5025, 4000, 3050});
  for (int32_t selected : {0, -1, 4, kKeyframeEntries, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(selected);
    values_[TrackSwitch] = selected;
    ExpectNoWrite([&] { Edit(TrackTop, 2); });
    ExpectNoWrite([&] { Fit(1); });
  }
}

TEST_F(AspectKeeping, UnusableBlockChangesNothing) {
  KeyframeBlock never_seeded{};
  KeyframeBlock one_keyframe = MakeBlock({{0, 0, 0, 0, 0}});
  KeyframeBlock frames_out_of_order =
      MakeBlock({{0, 0, 0, 0, 0}, {50, 0, 0, 0, 0}, {100, 0, 0, 0, 0}});
  frames_out_of_order.entries[2].frame = 0;
  KeyframeBlock too_many = MakeBlock({{0, 0, 0, 0, 0}, {50, 0, 0, 0, 0}});
  too_many.count = kMaxKeyframes + 1;
  int32_t which = 0;
  for (const KeyframeBlock& block : {never_seeded, one_keyframe, frames_out_of_order, too_many}) {
    SCOPED_TRACE(which++);
    keyframe_block = block;
    SetMargins({10000, 5025, 4000, 3050});
    for (int32_t selected : {1, 2}) {
      values_[TrackSwitch] = selected;
      ExpectNoWrite([&] { Edit(TrackTop, 2); });
      ExpectNoWrite([&] { Fit(1); });
    }
  }
}

// A keyframe margin is a 32-bit count of hundredths; a result beyond it is
// refused whole, also where the fallback would write two sides.
TEST_F(AspectKeeping, ResultTheKeyframeCannotHoldChangesNothing) {
  source_size = {100000, 1};
  SetMargins({102499, 102499, 0, 0});
  ExpectNoWrite([&] { Edit(TrackTop, 1); });  // left would be 2049.98 x 100000
  ExpectNoWrite([&] { Fit(1); });

  SetMargins({100000, 5000, 0, 0});
  // Right would go far below 0; left would be refitted to 1000.00 x 100000
  // and bottom set to 0.
  ExpectNoWrite([&] { Edit(TrackLeft, 1); });

  source_size = {1920, 1080};
  values_[TrackTop] = INT32_MAX;
  values_[TrackBottom] = INT32_MAX;
  ExpectNoWrite([&] { Fit(2); });
  ExpectNoWrite([&] { Edit(TrackTop, 2); });
}

struct LimitCase {
  const char* name;
  int32_t top, top_hundredths, bottom;  // track values, left and right 0
  bool written;
  int32_t keyframe;  // the bottom margin the fit stores, when written
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class AspectLimits : public AspectKeeping, public ::testing::WithParamInterface<LimitCase> {};

// A square source with left and right 0, where mode 1 moves bottom, which
// receives 0 - top + 0.005.
// The host may hold any track value, also negative ones.
TEST_P(AspectLimits, FitWritesExactlyWhatTheKeyframeHolds) {
  const LimitCase& c = GetParam();
  source_size = {1, 1};
  values_[TrackTop] = c.top;
  values_[TrackTopFrac] = c.top_hundredths;
  values_[TrackBottom] = c.bottom;
  values_[TrackRight] = 0;
  if (!c.written) {
    ExpectNoWrite([&] { Fit(1); });
    return;
  }
  Fit(1);
  EXPECT_EQ(Selected().bottom, c.keyframe);
  EXPECT_EQ(int64_t{values_[TrackBottom]} * 100 + values_[TrackBottomFrac], c.keyframe);
}

INSTANTIATE_TEST_SUITE_P(
    KeyframeRange, AspectLimits,
    ::testing::Values(
        // top -21474836.47: bottom becomes 21474836.475
        LimitCase{"LargestMargin", -21474836, -47, 0, true, INT32_MAX},
        LimitCase{"OneHundredthAboveIt", -21474836, -48, 0, false, 0},
        // top 21474836.49, bottom far below so that vertical stays smaller:
        // bottom becomes -21474836.485
        LimitCase{"SmallestMargin", 21474836, 49, -42949672, true, INT32_MIN},
        LimitCase{"OneHundredthBelowIt", 21474836, 50, -42949672, false, 0}),
    [](const ::testing::TestParamInfo<LimitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace vandrel

// Track changes reported by the host, turned into edits of the keyframe
// block: selection, frame and margin edits, keep-aspect modes, delete and
// insert. Everything goes through the stand-in host.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <vector>

#include "standin/standin_host.h"
#include "test_support.h"

namespace vandrel {
namespace {

using standin::StandinHost;
using testing::Key;
using testing::MakeBlock;

using Tracks = std::array<int32_t, kTrackCount>;

// The limits of the hosts here: outputs from 32 x 32 up.
SystemInfo Limits(int32_t max_width, int32_t max_height, int32_t frame_limit) {
  return testing::Limits(32, 32, max_width, max_height, frame_limit);
}

// As seeded for a project ending at frame_limit: the trailing sentinel at
// frame_limit + 1, wherever the last keyframe is.
KeyframeBlock InProject(KeyframeBlock block, int32_t frame_limit) {
  block.entries[block.count + 1].frame = frame_limit + 1;
  return block;
}

bool SameBlock(const KeyframeBlock& a, const KeyframeBlock& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

class TrackUpdateTest : public ::testing::Test {
 protected:
  // A 1920 x 1080 host whose project ends at frame 5000.
  TrackUpdateTest() : host(standin::DefaultPluginPath()) {
    host.Setup(Limits(1920, 1080, 5000), 1920, 1080);
    Forget();
  }

  // Puts a block in place as a restored project would, selects keyframe s and
  // loads it, then forgets the host calls made so far.
  void Select(const KeyframeBlock& block, int32_t s) {
    host.block() = block;
    host.track(TrackSwitch) = s;
    ASSERT_EQ(host.SendTrackCode(kTrackChangeCode + TrackSwitch), 1);
    ASSERT_EQ(host.maximum(TrackSwitch), block.count);
    Forget();
  }
  void Forget() {
    host.redisplay_count = 0;
    host.moves.clear();
  }

  Tracks Values() {
    Tracks values;
    for (int32_t i = 0; i < kTrackCount; ++i) values[i] = host.track(i);
    return values;
  }
  Tracks Ranges(bool maxima) {
    Tracks values;
    for (int32_t i = 0; i < kTrackCount; ++i) values[i] = maxima ? host.maximum(i) : host.minimum(i);
    return values;
  }
  int32_t Change(int32_t track, int32_t value) { return host.SetTrack(track, value); }

  StandinHost host;
};

// ---- Selection ----

TEST_F(TrackUpdateTest, SelectingLoadsTheKeyframeIntoTheTracks) {
  host.block() = MakeBlock({{0}, {12345, 1234, 5, 99, 100050}, {40000}});
  host.track(TrackGetSet) = 1;
  host.track(TrackKarMode) = 3;
  host.track(TrackDelAdd) = 1;
  host.track(TrackWidth) = 400;
  host.track(TrackHeight) = 300;
  Forget();
  EXPECT_EQ(Change(TrackSwitch, 2), 1);
  // The maximum follows the count first: one refresh for it, one for the load.
  EXPECT_EQ(host.maximum(TrackSwitch), 3);
  EXPECT_EQ(host.redisplay_count, 2);
  const Tracks expected = {2, 12, 345, 1, 12, 34, 0, 5, 0, 99, 1000, 50, 3, 1, 400, 300};
  EXPECT_EQ(Values(), expected);

  EXPECT_EQ(Change(TrackSwitch, 1), 1);
  EXPECT_EQ(host.redisplay_count, 3);
  const Tracks first = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3, 1, 400, 300};
  EXPECT_EQ(Values(), first);
}

// A restored block may hold margins below 0: the remainder keeps the sign.
TEST_F(TrackUpdateTest, NegativeMarginsShowTruncatedQuotientAndRemainder) {
  Select(MakeBlock({{0, -150, -5, 0, 0}, {100}}), 2);
  EXPECT_EQ(Change(TrackSwitch, 1), 1);
  EXPECT_EQ(host.track(TrackTop), -1);
  EXPECT_EQ(host.track(TrackTopFrac), -50);
  EXPECT_EQ(host.track(TrackBottom), 0);
  EXPECT_EQ(host.track(TrackBottomFrac), -5);
}

// ---- Frame edits ----

TEST_F(TrackUpdateTest, FrameEditsStayStrictlyBetweenTheNeighbours) {
  const struct {
    const char* what;
    KeyframeBlock block;
    int32_t s;
    int32_t track;
    int32_t value;
    int32_t stored;
    int32_t refreshes;
  } cases[] = {
      {"past the next", MakeBlock({{0}, {150}}), 1, TrackKFrame, 1, 149, 1},
      {"onto the previous", MakeBlock({{100}, {300}}), 2, TrackFrame, 50, 101, 1},
      {"free", MakeBlock({{100}, {300}, {2000}}), 2, TrackKFrame, 1, 1300, 0},
      {"only 11 between 10 and 12, from below", MakeBlock({{10}, {11}, {12}}), 2, TrackFrame, 0, 11, 1},
      {"only 11 between 10 and 12, from above", MakeBlock({{10}, {11}, {12}}), 2, TrackFrame, 999, 11, 1},
      {"only 11 between 10 and 12, thousands", MakeBlock({{10}, {11}, {12}}), 2, TrackKFrame, 3, 11, 1},
      {"only 11 between 10 and 12, unchanged", MakeBlock({{10}, {11}, {12}}), 2, TrackFrame, 11, 11, 0},
      {"first keyframe down to 0", MakeBlock({{40}, {5000}}), 1, TrackFrame, 0, 0, 0},
      {"last keyframe up to the frame limit", InProject(MakeBlock({{0}, {4000}}), 5000), 2, TrackKFrame, 5, 5000, 0},
      {"last keyframe not beyond it", MakeBlock({{0}, {5000}}), 2, TrackFrame, 999, 5000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Select(c.block, c.s);
    EXPECT_EQ(Change(c.track, c.value), 1);
    KeyframeBlock expected = c.block;
    expected.entries[c.s].frame = c.stored;
    EXPECT_TRUE(SameBlock(host.block(), expected)) << host.block().entries[c.s].frame;
    EXPECT_EQ(host.track(TrackKFrame), c.stored / 1000);
    EXPECT_EQ(host.track(TrackFrame), c.stored % 1000);
    EXPECT_EQ(host.redisplay_count, c.refreshes);
  }
}

// "k frame" x 1000 + "   frame" may exceed 32 bits: the true sum is
// clamped, so a huge request lands below the next keyframe, not anywhere
// a wrapped sum would put it.
TEST_F(TrackUpdateTest, FrameSumsBeyondThirtyTwoBitsAreClampedByTheirTrueValue) {
  const KeyframeBlock block = MakeBlock({{0}, {2147483000}});
  const struct {
    int32_t k_frame;
    int32_t frame;
    int32_t s;
    int32_t stored;
  } cases[] = {
      {2147483, 999, 2, 2147483000},  // 2147483999 would wrap below 0
      {INT_MAX, INT_MAX, 2, 2147483000},
      {INT_MIN, INT_MIN, 1, 0},
      {INT_MIN, 999, 2, 1},
      {-2147484, 0, 2, 1},  // -2147484000 would wrap above 2147483000
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.k_frame << " " << c.frame);
    Select(block, c.s);
    host.track(TrackKFrame) = c.k_frame;
    host.track(TrackFrame) = c.frame;
    EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + TrackFrame), 1);
    EXPECT_EQ(host.block().entries[c.s].frame, c.stored);
    EXPECT_EQ(host.track(TrackKFrame), c.stored / 1000);
    EXPECT_EQ(host.track(TrackFrame), c.stored % 1000);
    EXPECT_EQ(host.redisplay_count, 1);
  }
}

// ---- Margin edits ----

TEST_F(TrackUpdateTest, EachMarginTrackStoresItsSide) {
  const KeyframeBlock block = MakeBlock({{0, 1111, 2222, 3333, 4444}, {100, 1, 2, 3, 4}});
  for (int32_t side = SideTop; side <= SideRight; ++side) {
    for (bool whole : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "side " << side << (whole ? " whole" : " hundredths"));
      Select(block, 1);
      const int32_t track = whole ? WholeTrackOf(Side(side)) : FracTrackOf(Side(side));
      EXPECT_EQ(Change(track, whole ? 7 : 89), 1);
      KeyframeEntry expected = block.entries[1];
      MarginOf(expected, Side(side)) = whole ? 700 + MarginOf(expected, Side(side)) % 100
                                             : MarginOf(expected, Side(side)) / 100 * 100 + 89;
      EXPECT_EQ(std::memcmp(&host.block().entries[1], &expected, sizeof expected), 0);
      EXPECT_EQ(host.redisplay_count, 0);
    }
  }
}

// With both margins of an axis at most 477, the edited side gives way.
TEST_F(TrackUpdateTest, PairClampKeepsTheAxisWithinTheMaximum) {
  host.Setup(Limits(480, 480, 5000), 480, 480);
  for (int32_t side = SideTop; side <= SideRight; ++side) {
    SCOPED_TRACE(side);
    const int32_t edited = WholeTrackOf(Side(side));
    const int32_t opposite = WholeTrackOf(Side(side ^ 1));
    Select(MakeBlock({{0}, {100}}), 1);
    ASSERT_EQ(host.maximum(edited), 477);
    Change(edited + 1, 25);
    Change(opposite, 300);
    Forget();
    EXPECT_EQ(Change(edited, 200), 1);
    EXPECT_EQ(host.track(edited), 177);
    EXPECT_EQ(host.track(opposite), 300);
    EXPECT_EQ(MarginOf(host.block().entries[1], Side(side)), 17725);
    EXPECT_EQ(MarginOf(host.block().entries[1], Side(side ^ 1)), 30000);
    EXPECT_EQ(host.redisplay_count, 1);

    // The hundredths take no part: neither track of the axis moves.
    EXPECT_EQ(Change(edited + 1, 99), 1);
    EXPECT_EQ(host.track(edited), 177);
    EXPECT_EQ(host.track(opposite), 300);
    EXPECT_EQ(MarginOf(host.block().entries[1], Side(side)), 17799);
    EXPECT_EQ(host.redisplay_count, 1);

    // Nor does a hundredths row clamp a pair that is already too wide.
    host.track(edited) = 400;
    EXPECT_EQ(Change(edited + 1, 5), 1);
    EXPECT_EQ(host.track(edited), 400);
    EXPECT_EQ(MarginOf(host.block().entries[1], Side(side)), 40005);
    EXPECT_EQ(host.redisplay_count, 1);
  }
}

// Margins and their sums in 64 bits: host values of any size neither wrap
// nor overflow. A store beyond 32 bits saturates; a clamp moves the edited
// side only as far as 32 bits reach.
TEST_F(TrackUpdateTest, MarginArithmeticBeyondThirtyTwoBitsSaturates) {
  const struct {
    int32_t track;
    int32_t whole;
    int32_t hundredths;
    int32_t opposite;
    int32_t shown;
    int32_t stored;
    int32_t refreshes;
  } cases[] = {
      {TrackTopFrac, INT_MAX, 99, 0, INT_MAX, INT_MAX, 0},
      {TrackTopFrac, INT_MIN, -99, 0, INT_MIN, INT_MIN, 0},
      {TrackTopFrac, 21474836, 47, 0, 21474836, INT_MAX, 0},
      {TrackTopFrac, 21474836, 48, 0, 21474836, INT_MAX, 0},
      {TrackTop, 5, 0, INT_MAX, 1077 - INT_MAX, INT_MIN, 1},
      {TrackTop, INT_MAX, 0, INT_MIN, INT_MAX, INT_MAX, 0},
      {TrackTop, INT_MAX, 0, 1, 1076, 107600, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.whole << " " << c.hundredths << " " << c.opposite);
    Select(MakeBlock({{0}, {100}}), 1);
    host.track(TrackTop) = c.whole;
    host.track(TrackTopFrac) = c.hundredths;
    host.track(TrackBottom) = c.opposite;
    EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + c.track), 1);
    EXPECT_EQ(host.track(TrackTop), c.shown);
    EXPECT_EQ(host.block().entries[1].top, c.stored);
    EXPECT_EQ(host.block().entries[1].bottom, 0);
    EXPECT_EQ(host.redisplay_count, c.refreshes);
  }
}

// ---- Keep-aspect modes (source 1920 x 1080) ----

class AspectEditTest : public TrackUpdateTest {
 protected:
  // Keyframe 2 of three holds the margins (hundredths) and is shown; the
  // mode is set in its track as a restored project would hold it, without a
  // change report.
  void Prepare(int32_t top, int32_t bottom, int32_t left, int32_t right, int32_t mode) {
    Select(MakeBlock({{0}, {50, top, bottom, left, right}, {100}}), 2);
    host.track(TrackKarMode) = mode;
  }
  const KeyframeEntry& Selected() { return host.block().entries[2]; }
  void ExpectSide(Side side, int32_t whole, int32_t hundredths) {
    EXPECT_EQ(host.track(WholeTrackOf(side)), whole) << "side " << side;
    EXPECT_EQ(host.track(FracTrackOf(side)), hundredths) << "side " << side;
    EXPECT_EQ(MarginOf(host.block().entries[2], side), whole * 100 + hundredths) << "side " << side;
  }
};

TEST_F(AspectEditTest, EditMovesTheModesSideOfTheOtherAxis) {
  Prepare(9000, 5025, 4000, 3050, 2);
  EXPECT_EQ(Change(TrackTop, 100), 1);
  ExpectSide(SideRight, 227, 11);
  ExpectSide(SideTop, 100, 0);
  ExpectSide(SideBottom, 50, 25);
  ExpectSide(SideLeft, 40, 0);
  EXPECT_EQ(host.redisplay_count, 1) << "one refresh after the aspect step";
}

TEST_F(AspectEditTest, EditFallsBackOntoTheOppositeSide) {
  Prepare(1500, 2000, 50000, 3050, 2);
  EXPECT_EQ(Change(TrackTop, 10), 1);
  ExpectSide(SideBottom, 271, 25);
  ExpectSide(SideRight, 0, 0);
  ExpectSide(SideTop, 10, 0);
  ExpectSide(SideLeft, 500, 0);
  EXPECT_EQ(host.redisplay_count, 1);
}

// The fallback refits the edited side itself: what is stored is the refitted
// value read back from the tracks, not the user's 10.00.
TEST_F(AspectEditTest, EditFallbackMayReplaceTheEditedSide) {
  Prepare(1500, 2000, 50000, 3050, 4);
  EXPECT_EQ(Change(TrackTop, 10), 1);
  ExpectSide(SideTop, 261, 25);
  ExpectSide(SideRight, 0, 0);
  ExpectSide(SideBottom, 20, 0);
  EXPECT_EQ(host.redisplay_count, 1);
}

TEST_F(AspectEditTest, HundredthsEditMovesTheSameSideAsItsWholeTrack) {
  Prepare(10000, 5000, 4000, 3050, 2);
  EXPECT_EQ(Change(TrackBottomFrac, 25), 1);
  ExpectSide(SideBottom, 50, 25);
  ExpectSide(SideRight, 227, 11);
  EXPECT_EQ(host.redisplay_count, 1);
}

// Pair clamp, its refresh, then the aspect step on the clamped value and
// its refresh.
TEST_F(AspectEditTest, ClampComesBeforeTheAspectStep) {
  Prepare(0, 100000, 0, 0, 1);
  EXPECT_EQ(Change(TrackTop, 500), 1);
  ExpectSide(SideTop, 77, 0);
  // (77 + 1000) x 1920 / 1080 = 1914.666...
  ExpectSide(SideLeft, 1914, 67);
  EXPECT_EQ(host.redisplay_count, 2);
}

TEST_F(AspectEditTest, SwitchingAModeOnFitsTheSelectedKeyframe) {
  const struct {
    int32_t top, bottom, left, right;
    int32_t mode;
    Side moved;
    int32_t whole, hundredths;
  } cases[] = {
      {10000, 5025, 4000, 3050, 1, SideLeft, 236, 61},
      {1000, 0, 20000, 10000, 3, SideTop, 168, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    Prepare(c.top, c.bottom, c.left, c.right, 0);
    const KeyframeBlock before = host.block();
    EXPECT_EQ(Change(TrackKarMode, c.mode), 1);
    ExpectSide(c.moved, c.whole, c.hundredths);
    KeyframeBlock expected = before;
    MarginOf(expected.entries[2], c.moved) = c.whole * 100 + c.hundredths;
    EXPECT_TRUE(SameBlock(host.block(), expected));
    EXPECT_EQ(host.redisplay_count, 1);
  }
}

TEST_F(AspectEditTest, SwitchingTheModeOffChangesNothing) {
  Prepare(10000, 5025, 4000, 3050, 0);
  Change(TrackKarMode, 2);
  Forget();
  const KeyframeBlock block = host.block();
  Tracks values = Values();
  values[TrackKarMode] = 0;
  EXPECT_EQ(Change(TrackKarMode, 0), 1);
  EXPECT_EQ(host.redisplay_count, 0);
  EXPECT_TRUE(SameBlock(host.block(), block));
  EXPECT_EQ(Values(), values);
  // Later edits keep their value; nothing moves the other axis.
  EXPECT_EQ(Change(TrackTop, 120), 1);
  EXPECT_EQ(host.track(TrackRight), values[TrackRight]);
  EXPECT_EQ(Selected().top, 12000);
}

// A mode outside 1..4 names no sides: it counts as off.
TEST_F(AspectEditTest, ModesOutsideTheRangeAreOff) {
  for (int32_t mode : {5, -1, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(mode);
    Prepare(10000, 5025, 4000, 3050, mode);
    const KeyframeBlock block = host.block();
    const Tracks values = Values();
    EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + TrackKarMode), 1);
    EXPECT_TRUE(SameBlock(host.block(), block));
    EXPECT_EQ(Values(), values);
    EXPECT_EQ(Change(TrackTop, 120), 1);
    EXPECT_EQ(host.track(TrackRight), 30);
    EXPECT_EQ(Selected().top, 12000);
    EXPECT_EQ(Selected().right, 3050);
    EXPECT_EQ(host.redisplay_count, 0);
  }
}

// Until the host has told the source size, a mode has nothing to keep; once
// message 1125 brings it, the same request fits.
TEST(AspectSourceSize, ModeChangeFitsOnlyOnceTheSourceSizeIsKnown) {
  StandinHost host(standin::DefaultPluginPath());
  host.system_info = Limits(1920, 1080, 5000);
  host.SendMessage(MsgSetup);
  host.block() = MakeBlock({{0, 10000, 5025, 4000, 3050}, {100}});
  host.SetTrack(TrackSwitch, 1);
  const KeyframeBlock block = host.block();
  host.redisplay_count = 0;
  EXPECT_EQ(host.SetTrack(TrackKarMode, 1), 1);
  EXPECT_TRUE(SameBlock(host.block(), block));
  EXPECT_EQ(host.track(TrackLeft), 40);
  EXPECT_EQ(host.redisplay_count, 1);

  host.source_width = 1920;
  host.source_height = 1080;
  EXPECT_EQ(host.SendMessage(MsgFrameSizeRefresh), 1);
  EXPECT_EQ(host.SetTrack(TrackKarMode, 1), 1);
  EXPECT_EQ(host.track(TrackLeft), 236);
  EXPECT_EQ(host.track(TrackLeftFrac), 61);
  EXPECT_EQ(host.block().entries[1].left, 23661);
}

// ---- Insert and delete ----

TEST_F(TrackUpdateTest, InsertCopiesTheSelectedKeyframeOneFrameLater) {
  Select(MakeBlock({{0, 1010, 2020, 3030, 4040}, {1000, 5, 6, 7, 8}}), 1);
  EXPECT_EQ(Change(TrackDelAdd, 1), 1);
  EXPECT_EQ(host.block().count, 3);
  const KeyframeBlock expected =
      MakeBlock({{0, 1010, 2020, 3030, 4040}, {1, 1010, 2020, 3030, 4040}, {1000, 5, 6, 7, 8}});
  EXPECT_TRUE(SameBlock(host.block(), expected));
  EXPECT_EQ(host.track(TrackSwitch), 2);
  EXPECT_EQ(host.maximum(TrackSwitch), 3);
  EXPECT_EQ(host.track(TrackDelAdd), 0);
  EXPECT_EQ(host.track(TrackKFrame), 0);
  EXPECT_EQ(host.track(TrackFrame), 1);
  EXPECT_EQ(host.track(TrackTop), 10);
  EXPECT_EQ(host.track(TrackRightFrac), 40);
  EXPECT_EQ(host.redisplay_count, 1);
}

TEST_F(TrackUpdateTest, InsertIntoNineKeyframesFillsAllTwelveEntries) {
  Select(InProject(MakeBlock({{0}, {10}, {20}, {30}, {40}, {50}, {60}, {70}, {80, 1, 2, 3, 4}}), 5000), 9);
  EXPECT_EQ(Change(TrackDelAdd, 1), 1);
  EXPECT_EQ(host.block().count, 10);
  EXPECT_EQ(host.block().entries[10].frame, 81);
  EXPECT_EQ(host.block().entries[10].left, 3);
  EXPECT_EQ(host.block().entries[11].frame, 5001) << "the trailing sentinel, moved along";
  EXPECT_EQ(host.track(TrackSwitch), 10);
  EXPECT_EQ(host.maximum(TrackSwitch), 10);
}

TEST_F(TrackUpdateTest, RefusedRequestsOnlyResetTheTrack) {
  const struct {
    const char* what;
    KeyframeBlock block;
    int32_t s;
    int32_t request;
  } cases[] = {
      {"insert before a keyframe one frame later", MakeBlock({{5}, {6}, {100}}), 1, 1},
      {"insert into ten keyframes", MakeBlock({{0}, {10}, {20}, {30}, {40}, {50}, {60}, {70}, {80}, {90}}), 3, 1},
      {"insert after the last of a fresh block", MakeBlock({{0}, {5000}}), 2, 1},
      {"delete from two keyframes", MakeBlock({{0}, {5000}}), 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Select(c.block, c.s);
    Tracks expected = Values();
    EXPECT_EQ(Change(TrackDelAdd, c.request), 1);
    EXPECT_TRUE(SameBlock(host.block(), c.block));
    EXPECT_EQ(Values(), expected) << "the request springs back; nothing else moves";
    EXPECT_EQ(host.maximum(TrackSwitch), c.block.count);
    EXPECT_EQ(host.redisplay_count, 1);
  }
}

TEST_F(TrackUpdateTest, DeleteClosesTheGapAndMovesTheSentinelDown) {
  const KeyframeBlock three = MakeBlock({{0, 100, 0, 0, 0}, {50, 200, 0, 0, 0}, {90, 300, 0, 0, 0}});
  const struct {
    const char* what;
    int32_t s;
    int32_t selected_after;
    KeyframeBlock remaining;
  } cases[] = {
      {"the last of three", 3, 2, MakeBlock({{0, 100, 0, 0, 0}, {50, 200, 0, 0, 0}})},
      {"keyframe 1 of three", 1, 1, MakeBlock({{50, 200, 0, 0, 0}, {90, 300, 0, 0, 0}})},
      {"the middle one", 2, 2, MakeBlock({{0, 100, 0, 0, 0}, {90, 300, 0, 0, 0}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Select(three, c.s);
    EXPECT_EQ(Change(TrackDelAdd, -1), 1);
    KeyframeBlock expected = c.remaining;
    expected.entries[3].frame = 91;  // the sentinel, moved down
    expected.entries[4].frame = 91;  // a stale copy stays behind
    EXPECT_TRUE(SameBlock(host.block(), expected));
    EXPECT_EQ(host.track(TrackSwitch), c.selected_after);
    EXPECT_EQ(host.maximum(TrackSwitch), 2);
    const KeyframeEntry& shown = expected.entries[c.selected_after];
    EXPECT_EQ(host.track(TrackFrame), shown.frame);
    EXPECT_EQ(host.track(TrackTop), shown.top / 100);
    EXPECT_EQ(host.track(TrackDelAdd), 0);
    EXPECT_EQ(host.redisplay_count, 1);
  }
}

TEST_F(TrackUpdateTest, DelAddAtRestDoesNothing) {
  Select(MakeBlock({{0}, {100}, {200}}), 2);
  const KeyframeBlock block = host.block();
  const Tracks values = Values();
  EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + TrackDelAdd), 1);
  EXPECT_TRUE(SameBlock(host.block(), block));
  EXPECT_EQ(Values(), values);
  EXPECT_EQ(host.redisplay_count, 0);
}

// ---- Rows without an edit, codes that are no track change ----

TEST_F(TrackUpdateTest, RowsWithoutAnEditAndOtherCodesOnlyCorrectTheMaximum) {
  const struct {
    int32_t code;
    int32_t result;
  } cases[] = {
      {kTrackChangeCode + TrackGetSet, 0}, {kTrackChangeCode + TrackWidth, 1},
      {kTrackChangeCode + TrackHeight, 1}, {kTrackChangeCode - 1, 0},
      {kTrackChangeCode + 16, 0},          {0, 0},
      {16, 0},                             {-1, 0},
      {INT_MIN, 0},                        {INT_MAX, 0},
      {kTrackChangeCode + INT_MIN, 0},
  };
  const KeyframeBlock three = MakeBlock({{0}, {100}, {200}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Select(MakeBlock({{0}, {100}}), 2);
    host.track(TrackGetSet) = -1;
    host.track(TrackDelAdd) = 1;
    host.track(TrackKarMode) = 2;
    const Tracks values = Values();
    EXPECT_EQ(host.SendTrackCode(c.code), c.result);
    EXPECT_EQ(host.redisplay_count, 0);
    EXPECT_EQ(Values(), values);

    // The host restored a block with another count: the maximum follows it,
    // with a refresh, whatever the code.
    host.block() = three;
    EXPECT_EQ(host.SendTrackCode(c.code), c.result);
    EXPECT_EQ(host.maximum(TrackSwitch), 3);
    EXPECT_EQ(host.redisplay_count, 1);
    EXPECT_EQ(Values(), values);
    EXPECT_TRUE(SameBlock(host.block(), three));
  }
}

// ---- Sound behaviours ----

// A selection outside 1..count is brought into range, written back and
// refreshed before the row runs.
TEST_F(TrackUpdateTest, SelectionOutsideTheKeyframesIsBroughtIntoRange) {
  const KeyframeBlock three = MakeBlock({{0, 100, 0, 0, 0}, {50, 200, 0, 0, 0}, {90, 300, 0, 0, 0}});
  const struct {
    int32_t selection;
    int32_t corrected;
  } cases[] = {{0, 1}, {-7, 1}, {INT_MIN, 1}, {4, 3}, {11, 3}, {INT_MAX, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selection);
    Select(three, 2);
    host.track(TrackSwitch) = c.selection;
    EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + TrackSwitch), 1);
    EXPECT_EQ(host.track(TrackSwitch), c.corrected);
    EXPECT_EQ(host.track(TrackTop), three.entries[c.corrected].top / 100);
    EXPECT_EQ(host.redisplay_count, 2) << "the correction, then the load";

    // A frame edit lands on the corrected keyframe.
    Select(three, 2);
    host.track(TrackSwitch) = c.selection;
    host.track(TrackFrame) = 999;
    EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + TrackFrame), 1);
    KeyframeBlock expected = three;
    expected.entries[c.corrected].frame = expected.entries[c.corrected + 1].frame - 1;
    EXPECT_TRUE(SameBlock(host.block(), expected));
    EXPECT_EQ(host.redisplay_count, 2);

    // So does a delete.
    Select(three, 2);
    host.track(TrackSwitch) = c.selection;
    host.track(TrackDelAdd) = -1;
    EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + TrackDelAdd), 1);
    EXPECT_EQ(host.block().count, 2);
    EXPECT_EQ(host.block().entries[3].frame, 91);
    EXPECT_EQ(host.redisplay_count, 2);
  }
}

// A block that was never seeded or that the host restored damaged is not
// edited: no entry, no range changes, the row's result all the same. Only
// "DEL/ADD" springs back.
TEST_F(TrackUpdateTest, UnusableBlockIsNeitherReadNorEdited) {
  KeyframeBlock unordered = MakeBlock({{0}, {100}, {200}});
  unordered.entries[2].frame = 0;
  KeyframeBlock sentinel_below = MakeBlock({{0}, {100}});
  sentinel_below.entries[3].frame = 50;
  KeyframeBlock eleven = MakeBlock({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}});
  eleven.count = 11;
  KeyframeBlock huge = MakeBlock({{0}, {100}});
  huge.count = INT_MAX;
  KeyframeBlock negative = MakeBlock({{0}, {100}});
  negative.count = -3;
  const struct {
    const char* what;
    KeyframeBlock block;
  } blocks[] = {
      {"never seeded", KeyframeBlock{}}, {"one keyframe", MakeBlock({{100}})},
      {"count 11", eleven},              {"count INT_MAX", huge},
      {"negative count", negative},      {"frames out of order", unordered},
      {"sentinel below the last", sentinel_below},
  };
  for (const auto& b : blocks) {
    for (int32_t row = -1; row <= kTrackCount; ++row) {
      for (int32_t request : {-1, 1}) {
        SCOPED_TRACE(::testing::Message() << b.what << ", row " << row << ", request " << request);
        host.block() = b.block;
        const Tracks minimums = Ranges(false);
        const Tracks maximums = Ranges(true);
        const Tracks loaded = {2, 3, 4, request, 5, 6, 7, 8, 9, 10, 11, 12, 2, request, 320, 240};
        for (int32_t i = 0; i < kTrackCount; ++i) host.track(i) = loaded[i];
        Forget();
        const int32_t expected_result = row < 0 || row >= kTrackCount || row == TrackGetSet ? 0 : 1;
        EXPECT_EQ(host.SendTrackCode(kTrackChangeCode + row), expected_result);
        EXPECT_TRUE(SameBlock(host.block(), b.block));
        EXPECT_EQ(Ranges(false), minimums);
        EXPECT_EQ(Ranges(true), maximums);
        Tracks expected = loaded;
        if (row == TrackDelAdd) expected[TrackDelAdd] = 0;
        EXPECT_EQ(Values(), expected);
        EXPECT_EQ(host.redisplay_count, row == TrackDelAdd ? 1 : 0);
      }
    }
  }
}

// ---- Long runs of host actions ----

// Whatever a host does within the tracks' ranges (edits, messages, stored
// and restored projects), the block keeps 2..10 keyframes in strictly
// increasing frame order between its sentinels, the " SWITCH" maximum
// follows the count, and a handled edit leaves the selected entry holding
// what the tracks show.
TEST(TrackUpdateProperty, RandomHostActionsKeepTheBlockUsable) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    StandinHost host(standin::DefaultPluginPath());
    std::mt19937 rng(seed);
    auto pick = [&rng](int32_t low, int32_t high) {
      return std::uniform_int_distribution<int32_t>(low, high)(rng);
    };
    // A short project and small frames, so that neighbours collide often.
    host.Setup(Limits(160, 90, 300), 160, 90);
    std::vector<std::array<uint8_t, sizeof(KeyframeBlock)>> saved = {host.StoreBlock()};
    int32_t inserts = 0, deletes = 0;

    for (int32_t action = 0; action < 3000; ++action) {
      const int32_t kind = pick(0, 99);
      int32_t edited_track = -1;
      const int32_t count_before = host.block().count;
      if (kind < 55) {
        edited_track = pick(0, kTrackCount - 1);
        host.SetTrack(edited_track, pick(host.minimum(edited_track) - 2, host.maximum(edited_track) + 2));
      } else if (kind < 75) {
        host.SetTrack(TrackDelAdd, pick(0, 2) == 0 ? -1 : 1);
        inserts += host.block().count > count_before;
        deletes += host.block().count < count_before;
      } else if (kind < 85) {
        host.current_frame = pick(-20, 320);
        host.current_frame_available = pick(0, 3) != 0;
        host.track(TrackGetSet) = pick(-1, 1);
        host.SendMessage(MsgGetSet);
      } else if (kind < 88) {
        host.SendMessage(pick(0, 1) ? MsgSetup : MsgFrameSizeRefresh);
      } else if (kind < 93) {
        saved.push_back(host.StoreBlock());
      } else {
        // A project comes back; the host then reports some change.
        host.RestoreBlock(saved[pick(0, static_cast<int32_t>(saved.size()) - 1)]);
        host.SendTrackCode(kTrackChangeCode + pick(-2, kTrackCount + 1));
      }

      const KeyframeBlock& block = host.block();
      ASSERT_GE(block.count, 2) << "action " << action;
      ASSERT_LE(block.count, 10) << "action " << action;
      for (int32_t i = 1; i <= block.count + 1; ++i)
        ASSERT_LT(block.entries[i - 1].frame, block.entries[i].frame) << "action " << action << ", entry " << i;
      ASSERT_EQ(block.entries[0].frame, -1);
      ASSERT_EQ(block.entries[block.count + 1].frame, 301) << "the trailing sentinel keeps its frame";
      ASSERT_EQ(host.maximum(TrackSwitch), block.count) << "action " << action;

      const int32_t s = host.track(TrackSwitch);
      if (edited_track == TrackKFrame || edited_track == TrackFrame) {
        ASSERT_EQ(block.entries[s].frame, host.track(TrackKFrame) * 1000 + host.track(TrackFrame))
            << "action " << action;
      } else if (edited_track >= TrackTop && edited_track <= TrackRightFrac) {
        const Side side = static_cast<Side>((edited_track - TrackTop) / 2);
        ASSERT_EQ(MarginOf(host.block().entries[s], side),
                  host.track(WholeTrackOf(side)) * 100 + host.track(FracTrackOf(side)))
            << "action " << action;
      }
    }
    // The run really went through both the insert and the delete paths.
    EXPECT_GT(inserts, 20);
    EXPECT_GT(deletes, 20);
  }
}

}  // namespace
}  // namespace vandrel

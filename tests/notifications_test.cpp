// The host's window messages: setup (1127), source-size refresh (1125) and
// the "GET/SET" request (1135), driven through the stand-in host.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <climits>
#include <cstring>
#include <thread>
#include <vector>

#include "host/callbacks.h"
#include "common/plugin_state.h"
#include "standin/standin_host.h"
#include "test_support.h"

namespace vandrel {
namespace {

using standin::StandinHost;
using testing::Key;
using testing::MakeBlock;

using Tracks = std::array<int32_t, kTrackCount>;

using testing::Limits;

// Each test gets a fresh host built from the default plug-in path. The helpers copy every track's
// value, minimum or maximum into an array, so a test can compare the whole set before and after a
// message with one equality.
class NotificationsTest : public ::testing::Test {
 protected:
  NotificationsTest() : host(standin::DefaultPluginPath()) {}

  Tracks Values() {
    Tracks values;
    for (int32_t i = 0; i < kTrackCount; ++i) values[i] = host.track(i);
    return values;
  }
  Tracks Minimums() {
    Tracks values;
    for (int32_t i = 0; i < kTrackCount; ++i) values[i] = host.minimum(i);
    return values;
  }
  Tracks Maximums() {
    Tracks values;
    for (int32_t i = 0; i < kTrackCount; ++i) values[i] = host.maximum(i);
    return values;
  }
  // Sums every host call the fixture counts: redisplays, frame moves, and the source-size,
  // system-info and current-frame requests and checks. A result of zero means the message asked
  // nothing of the host.
  int32_t HostCalls() const {
    return host.redisplay_count + static_cast<int32_t>(host.moves.size()) + host.source_size_requests +
           host.system_info_requests + host.current_frame_requests + host.current_frame_checks;
  }

  StandinHost host;
};

// ---- Message 1127 ----

TEST_F(NotificationsTest, SetupSeedsAFreshBlockAndFitsTheRanges) {
  // Read against the expectations below: minimum width 16 and height 8, maximum frame 1920 by
  // 1080, and a frame limit of 5000.
  host.system_info = Limits(16, 8, 1920, 1080, 5000);
  const Tracks values = Values();
  Tracks minimums = Minimums();
  Tracks maximums = Maximums();

  EXPECT_EQ(host.SendMessage(MsgSetup), 1);
  EXPECT_EQ(host.system_info_requests, 1);
  EXPECT_EQ(host.redisplay_count, 1);

  const KeyframeBlock& block = host.block();
  // A fresh block is seeded with two keyframes, at 0 and at the limit, held between sentinel
  // entries at -1 and at the limit plus one.
  EXPECT_EQ(block.count, 2);
  const int32_t frames[4] = {-1, 0, 5000, 5001};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(block.entries[i].frame, frames[i]) << i;
  // Everything but count and those three frames stays as it was at load.
  KeyframeBlock expected{};
  expected.count = 2;
  expected.entries[0].frame = -1;
  expected.entries[2].frame = 5000;
  expected.entries[3].frame = 5001;
  // The expected block starts zeroed and is compared byte for byte, so any other field that setup
  // wrote would show here.
  EXPECT_EQ(std::memcmp(&block, &expected, sizeof block), 0);

  // Worked from the limits: the switch track ranges over the 2 keyframes, the thousands track tops
  // out at 5000 / 1000 = 5, top and bottom at 1080 - 3 = 1077, and left and right at 1920 - 3 =
  // 1917.
  minimums[TrackWidth] = 16;
  minimums[TrackHeight] = 8;
  maximums[TrackSwitch] = 2;
  maximums[TrackKFrame] = 5;
  maximums[TrackTop] = maximums[TrackBottom] = 1077;
  maximums[TrackLeft] = maximums[TrackRight] = 1917;
  maximums[TrackWidth] = 1920;
  maximums[TrackHeight] = 1080;
  EXPECT_EQ(Minimums(), minimums);
  EXPECT_EQ(Maximums(), maximums);
  EXPECT_EQ(Values(), values) << "no track value is written";
}

TEST_F(NotificationsTest, FrameLimitGivesTheThousandsMaximum) {
  const struct {
    int32_t frame_limit;
    int32_t k_frame_maximum;
  } cases[] = {{5000, 5}, {999, 0}, {1000, 1}, {1999, 1}, {0, 0}, {INT_MAX - 1, 2147483}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame_limit);
    StandinHost fresh(standin::DefaultPluginPath());
    fresh.system_info = Limits(32, 32, 640, 480, c.frame_limit);
    EXPECT_EQ(fresh.SendMessage(MsgSetup), 1);
    EXPECT_EQ(fresh.maximum(TrackKFrame), c.k_frame_maximum);
    EXPECT_EQ(fresh.block().entries[2].frame, c.frame_limit);
    EXPECT_EQ(fresh.block().entries[3].frame, c.frame_limit + 1);
  }
}

TEST_F(NotificationsTest, SetupKeepsARestoredBlockAndFollowsItsCount) {
  // A restored block with four keyframes is kept byte for byte, and its count of 4, not the
  // seeding's 2, becomes the switch track's maximum.
  host.block() = MakeBlock({{0, 1, 2, 3, 4}, {10, 0, 0, 0, 0}, {20, 5, 6, 7, 8}, {7000, 0, 0, 0, 0}});
  const auto stored = host.StoreBlock();
  host.system_info = Limits(32, 32, 1920, 1080, 5000);
  EXPECT_EQ(host.SendMessage(MsgSetup), 1);
  EXPECT_EQ(host.StoreBlock(), stored);
  EXPECT_EQ(host.maximum(TrackSwitch), 4);
  EXPECT_EQ(host.redisplay_count, 1);
}

TEST_F(NotificationsTest, SetupAgainSeedsNothingAndSetsTheRangesAnew) {
  host.system_info = Limits(32, 32, 1920, 1080, 5000);
  host.SendMessage(MsgSetup);
  const auto seeded = host.StoreBlock();
  // A second setup with new limits leaves the seeded block alone. The ranges follow the new
  // limits: 90000 / 1000 = 90, 576 - 3 = 573 and 720 - 3 = 717.
  host.system_info = Limits(64, 48, 720, 576, 90000);
  EXPECT_EQ(host.SendMessage(MsgSetup), 1);
  EXPECT_EQ(host.StoreBlock(), seeded);
  EXPECT_EQ(host.maximum(TrackKFrame), 90);
  EXPECT_EQ(host.maximum(TrackTop), 573);
  EXPECT_EQ(host.maximum(TrackLeft), 717);
  EXPECT_EQ(host.minimum(TrackWidth), 64);
  EXPECT_EQ(host.maximum(TrackHeight), 576);
  EXPECT_EQ(host.redisplay_count, 2);
}

TEST_F(NotificationsTest, HostWithoutSystemInfoChangesNothing) {
  // With no system info to read, setup still answers 1. Yet HostCalls stays 0, so not even a
  // system-info request is counted.
  host.WithdrawSystemInfo();
  const Tracks minimums = Minimums();
  const Tracks maximums = Maximums();
  EXPECT_EQ(host.SendMessage(MsgSetup), 1);
  EXPECT_EQ(host.block().count, 0) << "an empty block stays empty";
  EXPECT_EQ(Minimums(), minimums);
  EXPECT_EQ(Maximums(), maximums);
  EXPECT_EQ(HostCalls(), 0);
}

// The sentinel after frame INT32_MAX has no frame left; the block is seeded
// but unusable, so edits and frames leave it alone.
TEST_F(NotificationsTest, FrameLimitAtTheEndOfTheRangeGivesAnUnusableBlock) {
  // At INT_MAX there is no limit + 1, so the trailing sentinel equals the last keyframe. The
  // seeded block then fails the ordering rule, and the get request below must leave it untouched.
  host.system_info = Limits(32, 32, 640, 480, INT_MAX);
  EXPECT_EQ(host.SendMessage(MsgSetup), 1);
  EXPECT_EQ(host.block().count, 2);
  EXPECT_EQ(host.block().entries[2].frame, INT_MAX);
  EXPECT_EQ(host.block().entries[3].frame, INT_MAX);
  const auto seeded = host.StoreBlock();
  host.track(TrackGetSet) = -1;
  host.current_frame = 77;
  EXPECT_EQ(host.SendMessage(MsgGetSet), 1);
  EXPECT_EQ(host.StoreBlock(), seeded);
}

// ---- Message 1125 ----

TEST_F(NotificationsTest, FrameSizeRefreshAsksTheHostAndRedisplaysNothing) {
  host.source_width = 1280;
  host.source_height = 720;
  const auto block = host.StoreBlock();
  const Tracks values = Values();
  // The only host call is the size request; the block and tracks are untouched, and nothing is
  // redisplayed.
  EXPECT_EQ(host.SendMessage(MsgFrameSizeRefresh), 1);
  EXPECT_EQ(host.source_size_requests, 1);
  EXPECT_EQ(HostCalls(), 1);
  EXPECT_EQ(host.StoreBlock(), block);
  EXPECT_EQ(Values(), values);
}

// The size lands in the resize plans' source extents, which are the
// plug-in's record of the source size (read here without a host library).
TEST(FrameSizeRefresh, WritesTheSourceExtentsOfBothPlans) {
  // The callbacks are captureless lambdas so they convert to plain function pointers, which is why
  // what they record must live in statics.
  static void* asked_handle;
  static int32_t redisplays;
  HostFunctions functions{};
  functions.fetch_source_size = [](void* handle, int32_t* width, int32_t* height) -> int32_t {
    asked_handle = handle;
    *width = 1280;
    *height = 720;
    return 0;
  };
  functions.redisplay_tracks = [](FilterTable*) -> int32_t { return ++redisplays; };
  int32_t values[kTrackCount] = {};
  // The plug-in's global filter table is pointed at locals here and cleared at the end, so later
  // tests never see pointers into this finished function.
  filter_table.track_values = values;
  filter_table.host_functions = &functions;
  int handle_target = 0;
  // The handle argument must reach the size callback unchanged; the other numeric arguments play
  // no part in the expectations.
  EXPECT_EQ(WindowMessageCallback(11, MsgFrameSizeRefresh, 33, 44, &handle_target, &filter_table), 1);
  EXPECT_EQ(asked_handle, &handle_target);
  EXPECT_EQ(source_size.width, 1280);
  EXPECT_EQ(source_size.height, 720);
  EXPECT_EQ(redisplays, 0);
  filter_table.track_values = nullptr;
  filter_table.host_functions = nullptr;
}

// ---- Other messages ----

TEST_F(NotificationsTest, OtherMessagesAreIgnored) {
  host.system_info = Limits(32, 32, 1920, 1080, 5000);
  host.SendMessage(MsgSetup);
  // Setup runs first so the block is usable. The counters are then zeroed so that HostCalls
  // measures only what the ignored messages cause.
  host.redisplay_count = host.system_info_requests = 0;
  host.track(TrackGetSet) = -1;
  const auto block = host.StoreBlock();
  const Tracks values = Values();
  const Tracks maximums = Maximums();
  // Neighbours of the handled message numbers, their negation and the int extremes must all return
  // 0.
  for (int32_t message : {0, 1, 1124, 1126, 1128, 1134, 1136, -1125, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(message);
    EXPECT_EQ(host.SendMessage(message), 0);
  }
  EXPECT_EQ(HostCalls(), 0);
  EXPECT_EQ(host.StoreBlock(), block);
  EXPECT_EQ(Values(), values);
  EXPECT_EQ(Maximums(), maximums);
}

// ---- Message 1135, "GET/SET" ----

class GetSetTest : public NotificationsTest {
 protected:
  // A block, keyframe k selected and shown, and no host call counted yet.
  void Select(const KeyframeBlock& block, int32_t k) {
    // Sets the tracks to values that differ from the selected keyframe's, so the expectations can
    // tell exactly which tracks the message rewrites.
    host.block() = block;
    host.track(TrackSwitch) = k;
    host.track(TrackKFrame) = 7;  // shows something else than the keyframe
    host.track(TrackFrame) = 77;
    host.track(TrackTop) = 12;
    host.track(TrackKarMode) = 2;
  }
};

TEST_F(GetSetTest, GetTakesTheHostFrameStrictlyBetweenTheNeighbours) {
  const struct {
    const char* what;
    KeyframeBlock block;
    int32_t k;
    int32_t host_frame;
    int32_t stored;
  } cases[] = {
      {"above the next", MakeBlock({{100}, {150}, {200}}), 2, 250, 199},
      {"at the next", MakeBlock({{100}, {150}, {200}}), 2, 200, 199},
      {"below the previous", MakeBlock({{100}, {150}, {200}}), 2, 50, 101},
      {"at the previous", MakeBlock({{100}, {150}, {200}}), 2, 100, 101},
      {"between", MakeBlock({{100}, {150}, {200}}), 2, 150, 150},
      {"thousands", MakeBlock({{100}, {150}, {20000}}), 2, 12345, 12345},
      {"keyframe 1 at 0", MakeBlock({{40}, {5000}}), 1, 0, 0},
      {"keyframe 1 below 0", MakeBlock({{40}, {5000}}), 1, -30, 0},
      {"keyframe 1, host far below", MakeBlock({{40}, {5000}}), 1, INT_MIN, 0},
      {"last keyframe", MakeBlock({{0}, {5000}}), 2, 9999, 5000},
      {"last keyframe, host far above", MakeBlock({{0}, {5000}}), 2, INT_MAX, 5000},
      {"only frame left", MakeBlock({{10}, {11}, {12}}), 2, 3, 11},
  };
  // The fixture's host outlives each case, so every case reselects its block and zeroes the
  // counters it checks.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Select(c.block, c.k);
    host.redisplay_count = host.current_frame_requests = host.current_frame_checks = 0;
    host.current_frame = c.host_frame;
    host.track(TrackGetSet) = -1;
    Tracks expected_values = Values();
    expected_values[TrackGetSet] = 0;
    // The stored frame is shown split over two tracks, thousands and remainder: 12345 shows as 12
    // and 345.
    expected_values[TrackKFrame] = c.stored / 1000;
    expected_values[TrackFrame] = c.stored % 1000;
    KeyframeBlock expected_block = c.block;
    expected_block.entries[c.k].frame = c.stored;

    EXPECT_EQ(host.SendMessage(MsgGetSet), 1);
    EXPECT_EQ(host.block().entries[c.k].frame, c.stored);
    EXPECT_EQ(std::memcmp(&host.block(), &expected_block, sizeof expected_block), 0);
    EXPECT_EQ(Values(), expected_values);
    EXPECT_EQ(host.current_frame_checks, 1);
    EXPECT_EQ(host.current_frame_requests, 1);
    EXPECT_EQ(host.redisplay_count, 1);
    EXPECT_TRUE(host.moves.empty());
  }
}

TEST_F(GetSetTest, GetWithoutAnAvailableFrameOnlyResetsTheTrack) {
  const KeyframeBlock block = MakeBlock({{100}, {150}, {200}});
  Select(block, 2);
  host.current_frame = 170;
  // The plug-in checks whether a frame is available and, finding none, never requests it. Only the
  // track reset and its redisplay remain.
  host.current_frame_available = 0;
  host.track(TrackGetSet) = -1;
  Tracks expected_values = Values();
  expected_values[TrackGetSet] = 0;
  EXPECT_EQ(host.SendMessage(MsgGetSet), 1);
  EXPECT_EQ(host.current_frame_checks, 1);
  EXPECT_EQ(host.current_frame_requests, 0);
  EXPECT_EQ(std::memcmp(&host.block(), &block, sizeof block), 0);
  EXPECT_EQ(Values(), expected_values);
  EXPECT_EQ(host.redisplay_count, 1);
}

TEST_F(GetSetTest, SetSendsTheHostToTheStoredFrame) {
  const KeyframeBlock block = MakeBlock({{100, 1, 2, 3, 4}, {12345, 5, 6, 7, 8}, {20000}});
  Select(block, 2);
  host.current_frame = 777;
  host.track(TrackGetSet) = 1;
  Tracks expected_values = Values();
  expected_values[TrackGetSet] = 0;
  EXPECT_EQ(host.SendMessage(MsgGetSet), 1);
  // A set request moves the host to keyframe 2's stored 12345. The shown tracks would read 7 ×
  // 1000 + 77 = 7077.
  EXPECT_EQ(host.moves, std::vector<int32_t>{12345}) << "the stored frame, not the tracks' 7077";
  EXPECT_EQ(std::memcmp(&host.block(), &block, sizeof block), 0);
  EXPECT_EQ(Values(), expected_values);
  EXPECT_EQ(host.redisplay_count, 1);
  EXPECT_EQ(host.current_frame_checks + host.current_frame_requests, 0);
}

TEST_F(GetSetTest, NoRequestReturnsZeroAndCallsNothing) {
  const KeyframeBlock block = MakeBlock({{100}, {150}, {200}});
  // Only -1 (get) and 1 (set) count as requests. Any other value returns 0, calls nothing and
  // changes nothing.
  for (int32_t request : {0, 2, -2, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(request);
    Select(block, 2);
    host.track(TrackGetSet) = request;
    const Tracks values = Values();
    EXPECT_EQ(host.SendMessage(MsgGetSet), 0);
    EXPECT_EQ(HostCalls(), 0);
    EXPECT_EQ(std::memcmp(&host.block(), &block, sizeof block), 0);
    EXPECT_EQ(Values(), values);
  }
}

// Without a keyframe to act on, a request touches no keyframe and asks the
// host nothing, but the track still springs back with a redisplay.
TEST_F(GetSetTest, RequestWithoutAKeyframeOnlyResetsTheTrack) {
  // The cases cover each way the block or selection can be unusable. A third frame equal to the
  // second breaks strict order. A trailing sentinel equal to the last keyframe leaves no room
  // after it. A count of 11 exceeds what the block accepts. Selections of 0, past the count, or
  // negative fall outside the keyframes.
  KeyframeBlock unordered = MakeBlock({{100}, {150}, {200}});
  unordered.entries[2].frame = 100;
  KeyframeBlock sentinel_below = MakeBlock({{100}, {150}, {200}});
  sentinel_below.entries[4].frame = 200;
  KeyframeBlock eleven = MakeBlock({{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {10}});
  eleven.count = 11;
  const struct {
    const char* what;
    KeyframeBlock block;
    int32_t k;
  } cases[] = {
      {"never seeded", KeyframeBlock{}, 1},
      {"one keyframe", MakeBlock({{100}}), 1},
      {"count 11", eleven, 1},
      {"negative count", [] { KeyframeBlock b = MakeBlock({{1}, {2}}); b.count = INT_MIN; return b; }(), 1},
      {"frames out of order", unordered, 1},
      {"trailing sentinel not after the last", sentinel_below, 3},
      {"selection 0", MakeBlock({{100}, {150}, {200}}), 0},
      {"selection past count", MakeBlock({{100}, {150}, {200}}), 4},
      {"selection of a stale entry", MakeBlock({{100}, {150}, {200}}), 11},
      {"selection far out", MakeBlock({{100}, {150}, {200}}), INT_MAX},
      {"selection negative", MakeBlock({{100}, {150}, {200}}), INT_MIN},
  };
  for (const auto& c : cases) {
    for (int32_t request : {-1, 1}) {
      SCOPED_TRACE(::testing::Message() << c.what << ", request " << request);
      Select(c.block, c.k);
      host.redisplay_count = host.current_frame_requests = host.current_frame_checks = 0;
      host.moves.clear();
      host.current_frame = 120;
      host.track(TrackGetSet) = request;
      Tracks expected_values = Values();
      expected_values[TrackGetSet] = 0;
      EXPECT_EQ(host.SendMessage(MsgGetSet), 1);
      EXPECT_EQ(std::memcmp(&host.block(), &c.block, sizeof c.block), 0);
      EXPECT_EQ(Values(), expected_values);
      EXPECT_EQ(host.redisplay_count, 1);
      EXPECT_TRUE(host.moves.empty());
      EXPECT_EQ(host.current_frame_checks + host.current_frame_requests, 0);
    }
  }
}

// vandrel-render makes and sets up its workers' hosts side by side: every
// plug-in's request to redisplay the tracks must reach its own host while
// other hosts come and go.
TEST(StandinHosts, MadeAndCalledOnSeveralThreadsAtOnce) {
  // Three threads repeatedly build and destroy hosts. Three others each keep one host and resend
  // setup until the builders finish. Each setup must redisplay exactly once on its own host, so
  // its count must equal the round.
  constexpr int32_t kComers = 3;
  std::atomic<int32_t> failures{0};
  std::atomic<int32_t> coming{kComers};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < kComers; ++t)
    threads.emplace_back([&] {
      for (int32_t round = 0; round < 15; ++round) StandinHost passing(standin::DefaultPluginPath());
      --coming;
    });
  for (int32_t t = 0; t < 3; ++t)
    threads.emplace_back([&] {
      StandinHost host(standin::DefaultPluginPath());
      host.system_info = Limits(16, 8, 1920, 1080, 5000);
      // The round starts at 1 because the first setup has already redisplayed once when the count
      // is checked.
      for (int32_t round = 1; coming > 0; ++round)
        if (host.SendMessage(MsgSetup) != 1 || host.redisplay_count != round) ++failures;
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace vandrel

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "standin/standin_host.h"
#include "test_support.h"

namespace vandrel {
namespace {

using standin::FrameBuffers;
using standin::StandinHost;
using testing::Key;
using testing::MakeBlock;

constexpr int32_t kStride = 80;
constexpr int32_t kLines = 64;

class FrameCallbackTest : public ::testing::Test {
 protected:
  FrameCallbackTest() : host(standin::DefaultPluginPath()), buffers(kStride, kLines) {}

  // Filters one frame of the buffers' current content and returns the
  // output region, width x height.
  std::vector<PixelTriplet> Filter(const KeyframeBlock& block, int32_t source_width,
                                   int32_t source_height, int32_t width, int32_t height,
                                   int32_t frame_number) {
    host.block() = block;
    host.track(TrackWidth) = width;
    host.track(TrackHeight) = height;
    FrameRecord record = host.MakeFrameRecord(buffers, source_width, source_height, frame_number);
    EXPECT_EQ(host.FilterFrame(record), 1);
    std::vector<PixelTriplet> out;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) out.push_back(buffers.At(buffers.frame, x, y));
    return out;
  }

  // The same source, filtered fresh each time.
  std::vector<PixelTriplet> FilterFresh(uint32_t seed, const KeyframeBlock& block,
                                        int32_t source_width, int32_t source_height,
                                        int32_t width, int32_t height, int32_t frame_number) {
    testing::FillRandom(buffers, seed);
    return Filter(block, source_width, source_height, width, height, frame_number);
  }

  StandinHost host;
  FrameBuffers buffers;
};

// Pixels held by any allocator: the host's buffers or a test's copy.
template <class A, class B>
bool Same(const std::vector<PixelTriplet, A>& a, const std::vector<PixelTriplet, B>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelTriplet)) == 0;
}

TEST_F(FrameCallbackTest, IdentityReturnsTheInputExactly) {
  testing::FillRandom(buffers, 7, -32768, 32767);
  const FrameBuffers source = buffers;
  const std::vector<PixelTriplet> out =
      Filter(MakeBlock({{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}}), 61, 43, 61, 43, 50);
  for (int32_t y = 0; y < 43; ++y)
    for (int32_t x = 0; x < 61; ++x)
      ASSERT_EQ(std::memcmp(&out[y * 61 + x], &source.frame[y * kStride + x], 6), 0) << x << "," << y;
}

TEST_F(FrameCallbackTest, RecordCarriesTheOutputSizeAndItsOwnBuffers) {
  host.block() = MakeBlock({{0, 150, 0, 0, 0}, {10, 0, 0, 0, 0}});
  host.track(TrackWidth) = 50;
  host.track(TrackHeight) = 30;
  FrameRecord record = host.MakeFrameRecord(buffers, 70, 60, 3);
  record.unread_0 = 11;
  record.unread_24 = 12;
  EXPECT_EQ(host.FilterFrame(record), 1);
  EXPECT_EQ(record.frame_buffer, buffers.frame.data());
  EXPECT_EQ(record.work_buffer, buffers.work.data());
  EXPECT_EQ(record.width, 50);
  EXPECT_EQ(record.height, 30);
  EXPECT_EQ(record.line_stride, kStride);
  EXPECT_EQ(record.frame_number, 3);
  EXPECT_EQ(record.unread_0, 11);
  EXPECT_EQ(record.unread_24, 12);
}

// A frame between keyframes is cropped exactly as a clip whose keyframes
// both hold the interpolated margins.
TEST_F(FrameCallbackTest, MarginsAreInterpolatedBetweenKeyframes) {
  const KeyframeBlock moving = MakeBlock({{0, 1000, 0, 0, 0}, {100, 2000, 0, 0, 0}});
  const std::vector<PixelTriplet> at_50 = FilterFresh(3, moving, 64, 60, 48, 40, 50);
  EXPECT_TRUE(Same(at_50, FilterFresh(3, MakeBlock({{0, 1500, 0, 0, 0}, {100, 1500, 0, 0, 0}}), 64, 60, 48, 40, 7)));
  const std::vector<PixelTriplet> at_25 = FilterFresh(3, moving, 64, 60, 48, 40, 25);
  EXPECT_TRUE(Same(at_25, FilterFresh(3, MakeBlock({{0, 1250, 0, 0, 0}, {100, 1250, 0, 0, 0}}), 64, 60, 48, 40, 7)));
  EXPECT_FALSE(Same(at_25, at_50));
}

TEST_F(FrameCallbackTest, FramesOutsideTheKeyframesAreNotCropped) {
  const KeyframeBlock moving = MakeBlock({{10, 1000, 500, 250, 125}, {100, 2000, 0, 0, 0}});
  const KeyframeBlock none = MakeBlock({{10, 0, 0, 0, 0}, {100, 0, 0, 0, 0}});
  for (int32_t frame : {0, 9, 101, 5000}) {
    EXPECT_TRUE(Same(FilterFresh(5, moving, 64, 60, 40, 50, frame), FilterFresh(5, none, 64, 60, 40, 50, 50)))
        << "frame " << frame;
  }
  EXPECT_FALSE(Same(FilterFresh(5, moving, 64, 60, 40, 50, 10), FilterFresh(5, none, 64, 60, 40, 50, 50)));
}

// Each pass writes only its pass_width x pass_height region; the rest of
// both buffers keeps what the host left there.
TEST_F(FrameCallbackTest, PassesWriteOnlyTheirRegion) {
  testing::FillRandom(buffers, 9);
  const FrameBuffers before = buffers;
  const int32_t source_width = 70, source_height = 50, width = 40, height = 60;
  Filter(MakeBlock({{0, 300, 200, 100, 400}, {20, 0, 0, 0, 0}}), source_width, source_height, width, height, 4);
  for (int32_t y = 0; y < kLines; ++y)
    for (int32_t x = 0; x < kStride; ++x) {
      const size_t at = static_cast<size_t>(y) * kStride + x;
      if (x >= width || y >= height) {
        ASSERT_EQ(std::memcmp(&buffers.frame[at], &before.frame[at], 6), 0) << "frame " << x << "," << y;
      }
      if (x >= width || y >= source_height) {
        ASSERT_EQ(std::memcmp(&buffers.work[at], &before.work[at], 6), 0) << "work " << x << "," << y;
      }
    }
}

// Width and height tracks are the host's values; at 0 or below a pass has no
// pixel to write, and the frame comes back with its content as it was.
TEST_F(FrameCallbackTest, OutputSizesAtZeroOrBelowWriteNothing) {
  const struct {
    int32_t width, height;
  } cases[] = {{0, 20}, {-1375731632, 20}, {-1, -1}, {INT32_MIN, 48}};
  for (const auto& c : cases) {
    testing::FillRandom(buffers, 12);
    const FrameBuffers before = buffers;
    host.block() = MakeBlock({{0, 100, 100, 100, 100}, {10}});
    host.track(TrackWidth) = c.width;
    host.track(TrackHeight) = c.height;
    FrameRecord record = host.MakeFrameRecord(buffers, 64, 40, 5);
    EXPECT_EQ(host.FilterFrame(record), 1);
    EXPECT_EQ(record.width, c.width);
    EXPECT_EQ(record.height, c.height);
    EXPECT_TRUE(Same(buffers.frame, before.frame)) << c.width << "x" << c.height;
    EXPECT_TRUE(Same(buffers.work, before.work)) << c.width << "x" << c.height;
  }
}

TEST_F(FrameCallbackTest, UnusableBlocksAreNotCropped) {
  const KeyframeBlock none = MakeBlock({{0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}});
  const std::vector<PixelTriplet> expected = FilterFresh(4, none, 60, 40, 32, 48, 50);
  KeyframeBlock unseeded{};
  KeyframeBlock too_many = MakeBlock({{0, 900, 900, 900, 900}, {100, 900, 900, 900, 900}});
  too_many.count = 12;  // would reach past the twelve entries
  KeyframeBlock unordered = MakeBlock({{0, 900, 900, 900, 900}, {100, 900, 900, 900, 900}});
  unordered.entries[2].frame = 0;  // a span of 0
  for (const KeyframeBlock* block : {&unseeded, &too_many, &unordered})
    EXPECT_TRUE(Same(FilterFresh(4, *block, 60, 40, 32, 48, 0), expected));
}

TEST_F(FrameCallbackTest, AnAxisCroppedToNothingIsResizedUncropped) {
  // Left and right add up to the whole width; top and bottom stay.
  const KeyframeBlock too_wide = MakeBlock({{0, 500, 300, 4000, 2000}, {100, 500, 300, 4000, 2000}});
  const KeyframeBlock vertical_only = MakeBlock({{0, 500, 300, 0, 0}, {100, 500, 300, 0, 0}});
  EXPECT_TRUE(Same(FilterFresh(6, too_wide, 60, 40, 45, 33, 50), FilterFresh(6, vertical_only, 60, 40, 45, 33, 50)));
}

TEST_F(FrameCallbackTest, SamplesOutsideTheKernelsReachRepeatTheNearestPixel) {
  // A damaged block shifts the crop window 1000 pixels left of and above the
  // frame: every sample of both axes lies beyond the kernel's reach.
  const KeyframeBlock far_out = MakeBlock({{0, -100000, 100000, -100000, 100000}, {100, -100000, 100000, -100000, 100000}});
  testing::FillRandom(buffers, 8);
  const PixelTriplet corner = buffers.frame[0];
  for (const PixelTriplet& p : Filter(far_out, 30, 20, 32, 32, 50))
    ASSERT_EQ(std::memcmp(&p, &corner, 6), 0);
}

// A 2:1 reduction whose output sample 5 sees full-scale values of the sign
// of each weight: the exact sum is far above int32 and the result saturates
// instead of wrapping to a dark value.
TEST_F(FrameCallbackTest, BrightExtremesSaturateInsteadOfWrapping) {
  FrameBuffers wide(720, 1);
  const int32_t weights[13] = {241, 986, -2228, -4367, 8880, 29254, 29254, 8880, -4367, -2228, 986, 241, 0};
  for (int32_t x = 0; x < 720; ++x)
    for (int16_t& c : wide.At(wide.frame, x, 0).channel) c = 0;
  for (int32_t t = 0; t < 13; ++t)
    for (int16_t& c : wide.At(wide.frame, 5 + t, 0).channel) c = weights[t] < 0 ? -32768 : 32767;
  wide.At(wide.frame, 10, 0).channel[1] = 0;  // a channel that stays in range
  host.block() = MakeBlock({{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}});
  host.track(TrackWidth) = 360;
  host.track(TrackHeight) = 1;
  FrameRecord record = host.MakeFrameRecord(wide, 720, 1, 0);
  ASSERT_EQ(host.FilterFrame(record), 1);
  const PixelTriplet out = wide.At(wide.frame, 5, 0);
  EXPECT_EQ(out.channel[0], 32767);
  EXPECT_EQ(out.channel[2], 32767);
  // Without its brightest tap channel 1 sums 32767 * 49468 + 32768 * 13190
  // = 2053127876, inside int32: the ordinary arithmetic gives 31328.
  EXPECT_EQ(out.channel[1], 31328);
}

}  // namespace
}  // namespace vandrel

namespace vandrel {
namespace {

struct GoldenCase {
  const char* name;
  Key first;
  Key last;
  int32_t frame_number;
  int32_t width;
  int32_t height;
  uint64_t frame_hash;  // the whole frame buffer after the call
  uint64_t work_hash;   // the whole work buffer after the call
};

// One fixed synthetic frame through a handful of crops and sizes. Both
// buffers are hashed whole, so a change to any output pixel, or to anything
// a pass must leave alone, shows.
const GoldenCase kGolden[] = {
    {"identity", {0, 0, 0, 0, 0}, {100, 0, 0, 0, 0}, 50, 97, 61,
     0xa9741eacecbd8a2full, 0xa9741eacecbd8a2full},
    {"moving_crop", {0, 125, 250, 310, 95}, {80, 1010, 33, 1500, 777}, 37, 64, 48,
     0x753513024d6637ddull, 0xd6a85054e8e6c766ull},
    {"enlarge", {0, 1033, 517, 2099, 1}, {10, 1033, 517, 2099, 1}, 5, 120, 100,
     0x4eade10d2c0d3702ull, 0x3f214b9bf97bad20ull},
    {"reduce_to_0_3", {0, 0, 0, 0, 0}, {10, 0, 0, 0, 0}, 5, 29, 18,
     0xe1a780fadaf22d18ull, 0x752812c29ef25a27ull},
    {"reduce_edges", {0, 1, 2, 3, 4}, {10, 99, 98, 97, 96}, 9, 17, 11,
     0x334ed8afe9935e13ull, 0xb9631dd96a7b0d31ull},
};

TEST(GoldenFrames, HashesHold) {
  StandinHost host(standin::DefaultPluginPath());
  for (const GoldenCase& c : kGolden) {
    FrameBuffers buffers(128, 112);
    testing::FillRandom(buffers, 1, -1, -1);  // a recognisable background
    testing::FillSynthetic(buffers, 97, 61);
    host.block() = MakeBlock({c.first, c.last});
    host.track(TrackWidth) = c.width;
    host.track(TrackHeight) = c.height;
    FrameRecord record = host.MakeFrameRecord(buffers, 97, 61, c.frame_number);
    ASSERT_EQ(host.FilterFrame(record), 1);
    const uint64_t frame_hash = testing::HashBuffer(buffers.frame);
    const uint64_t work_hash = testing::HashBuffer(buffers.work);
    EXPECT_EQ(frame_hash, c.frame_hash) << c.name << std::hex << " 0x" << frame_hash;
    EXPECT_EQ(work_hash, c.work_hash) << c.name << std::hex << " 0x" << work_hash;
  }
}

}  // namespace
}  // namespace vandrel

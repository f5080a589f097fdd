// Every vector kernel set against the plain one, on the same tables and the
// same random frames: the output must be identical, bit for bit, and nothing
// outside a pass's region may change. Buffers end at a page that cannot be
// read, so a kernel reading past the frame crashes the test.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "pipeline/lanczos_tables.h"
#include "pipeline/plan_frame.h"
#include "pipeline/resample.h"
#include "built_plan.h"
#include "vector_sets.h"

namespace vandrel {

namespace {

// Pixels whose last byte is followed by an unreadable page.
class GuardedPixels {
 public:
  explicit GuardedPixels(size_t count) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = count * sizeof(PixelTriplet);
    mapped_bytes_ = (bytes + page - 1) / page * page + page;
    char* const base = static_cast<char*>(
        mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(base, MAP_FAILED);
    mprotect(base + mapped_bytes_ - page, page, PROT_NONE);
    map_ = base;
    pixels_ = reinterpret_cast<PixelTriplet*>(base + mapped_bytes_ - page - bytes);
    count_ = count;
  }
  ~GuardedPixels() { munmap(map_, mapped_bytes_); }
  GuardedPixels(const GuardedPixels&) = delete;
  GuardedPixels& operator=(const GuardedPixels&) = delete;

  PixelTriplet* data() { return pixels_; }
  size_t size() const { return count_; }
  void CopyFrom(const GuardedPixels& other) { std::memcpy(pixels_, other.pixels_, count_ * sizeof(PixelTriplet)); }
  bool SameAs(const GuardedPixels& other) const {
    return std::memcmp(pixels_, other.pixels_, count_ * sizeof(PixelTriplet)) == 0;
  }
  void Fill(std::mt19937& rng, int32_t low, int32_t high) {
    std::uniform_int_distribution<int32_t> value(low, high);
    std::bernoulli_distribution extreme(0.5);
    for (size_t i = 0; i < count_; ++i)
      for (int16_t& c : pixels_[i].channel)
        c = static_cast<int16_t>(low == high + 1 ? (extreme(rng) ? INT16_MAX : INT16_MIN) : value(rng));
  }

 private:
  void* map_ = nullptr;
  size_t mapped_bytes_ = 0;
  PixelTriplet* pixels_ = nullptr;
  size_t count_ = 0;
};

// Channel values the frames are drawn from. kExtremes draws only -32768 and
// 32767, the values that drive the sums furthest.
struct ValueRange {
  const char* name;
  int32_t low;
  int32_t high;
};
constexpr ValueRange kModerate = {"moderate", -16384, 16384};
constexpr ValueRange kFull = {"full", INT16_MIN, INT16_MAX};
constexpr ValueRange kExtremes = {"extremes", 1, 0};

void PrintTo(const ValueRange& range, std::ostream* os) { *os << range.name; }

using testing::SkipUnlessAvailable;
using testing::VectorSets;

using testing::BuiltPlan;

// Runs one pass with a vector set and with the scalar kernel over copies of
// the same destination, and compares the whole destination buffers.
void ExpectSameAsPlain(KernelSet set, const AxisPlan& plan, bool horizontal, const GuardedPixels& source,
                       const GuardedPixels& background, const std::string& what) {
  GuardedPixels expected(background.size());
  expected.CopyFrom(background);
  const PassKernels plain = KernelsOf(KernelSet::kPlain);
  ASSERT_TRUE((horizontal ? plain.horizontal : plain.vertical)(plan, const_cast<GuardedPixels&>(source).data(), expected.data()));
  GuardedPixels actual(background.size());
  actual.CopyFrom(background);
  const PassKernels kernels = KernelsOf(set);
  ASSERT_TRUE((horizontal ? kernels.horizontal : kernels.vertical)(
      plan, const_cast<GuardedPixels&>(source).data(), actual.data()));
  if (actual.SameAs(expected)) return;
  for (size_t i = 0; i < expected.size(); ++i)
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(actual.data()[i].channel[c], expected.data()[i].channel[c])
          << KernelSetName(set) << " " << what << ": pixel " << i % plan.line_stride << ","
          << i / plan.line_stride << " channel " << c;
}

struct FrameCase {
  int32_t source_width;
  int32_t source_height;
  int32_t width;
  int32_t height;
  double left, right, top, bottom;  // margins, source pixels
};

// Sizes from single pixels to a few hundred, odd and even; reductions to 0.3
// and below (21 taps and more), enlargements, fractional and negative
// margins, far-edge rows everywhere.
const FrameCase kFrameCases[] = {
    {1, 1, 1, 1, 0, 0, 0, 0},
    {1, 9, 3, 1, 0, 0, 0, 0},
    {9, 1, 1, 4, 0, 0, 0, 0},
    {2, 3, 5, 7, 0, 0, 0, 0},
    {7, 5, 3, 2, 0.5, 0.25, 0.1, 0.2},
    {17, 13, 17, 13, 0, 0, 0, 0},
    {33, 31, 47, 45, 1.37, 2.11, 0.5, 3.99},
    {64, 48, 31, 23, 0, 0, 0, 0},
    {97, 61, 29, 18, 0, 0, 0, 0},
    {97, 61, 97, 61, 10.5, 9.5, 3.25, 4.75},
    {120, 90, 37, 26, 0.33, 0.67, 0, 0},
    {151, 73, 16, 9, 2.5, 1.5, 0.75, 0.25},
    {203, 111, 19, 11, 0, 0, 0, 0},
    {130, 67, 131, 69, -6.5, -3.25, -2.75, -9.5},
    {55, 41, 80, 60, -100, -100, -50, -50},
    {61, 43, 200, 150, 3.01, 7.77, 1.5, 2.5},
    {255, 129, 171, 87, 12.34, 56.78, 9.87, 6.54},
    {300, 8, 99, 3, 0, 0, 0, 0},
};

class FastKernelsTest : public ::testing::TestWithParam<std::tuple<KernelSet, ValueRange>> {
 protected:
  void SetUp() override { SkipUnlessAvailable(std::get<0>(GetParam())); }
};

TEST_P(FastKernelsTest, PassesMatchThePlainKernels) {
  const KernelSet set = std::get<0>(GetParam());
  const ValueRange range = std::get<1>(GetParam());
  std::mt19937 rng(20240607);
  for (const FrameCase& c : kFrameCases) {
    const std::string what = std::to_string(c.source_width) + "x" + std::to_string(c.source_height) +
                             "->" + std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                             range.name;
    // The stride leaves no room past the widest line, so the last line of
    // every buffer ends at the unreadable page.
    const int32_t stride = std::max(c.source_width, c.width);
    const int32_t lines = std::max(c.source_height, c.height);

    BuiltPlan horizontal(c.source_width, c.left, c.right, c.width);
    horizontal.plan.pass_width = c.width;
    horizontal.plan.pass_height = c.source_height;
    horizontal.plan.line_stride = stride;
    GuardedPixels frame(static_cast<size_t>(stride) * c.source_height);
    GuardedPixels work(static_cast<size_t>(stride) * c.source_height);
    frame.Fill(rng, range.low, range.high);
    work.Fill(rng, range.low, range.high);
    ExpectSameAsPlain(set, horizontal.plan, true, frame, work, "horizontal " + what);

    BuiltPlan vertical(c.source_height, c.top, c.bottom, c.height);
    vertical.plan.pass_width = c.width;
    vertical.plan.pass_height = c.height;
    vertical.plan.line_stride = stride;
    GuardedPixels target(static_cast<size_t>(stride) * lines);
    target.Fill(rng, range.low, range.high);
    ExpectSameAsPlain(set, vertical.plan, false, work, target, "vertical " + what);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, FastKernelsTest,
    ::testing::Combine(::testing::ValuesIn(VectorSets()), ::testing::Values(kModerate, kFull, kExtremes)),
    [](const ::testing::TestParamInfo<std::tuple<KernelSet, ValueRange>>& info) {
      return std::string(KernelSetName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });

// Both passes of a plan made by hand, on square frames of `side` pixels
// (at least the plan's source and output extents) drawn from `range`.
void ExpectPassesSameAsPlain(KernelSet set, AxisPlan& plan, int32_t side, const ValueRange& range,
                             std::mt19937& rng, const std::string& what) {
  plan.pass_width = plan.output_extent;
  plan.line_stride = side;
  GuardedPixels source(static_cast<size_t>(side) * side);
  GuardedPixels destination(source.size());
  source.Fill(rng, range.low, range.high);
  destination.Fill(rng, range.low, range.high);
  plan.pass_height = side;
  ExpectSameAsPlain(set, plan, true, source, destination, "horizontal " + what + ", " + range.name);
  plan.pass_height = plan.output_extent;
  ExpectSameAsPlain(set, plan, false, source, destination, "vertical " + what + ", " + range.name);
}

using VectorSetTest = testing::VectorSetTest;
INSTANTIATE_TEST_SUITE_P(Sets, VectorSetTest, ::testing::ValuesIn(VectorSets()), testing::SetName);

// Rows no Lanczos table holds: weights of every size up to the int32 limits,
// as a damaged keyframe block can produce, so that each split and the plain
// fallback are taken.
TEST_P(VectorSetTest, RowsOfAnyWeightsMatchThePlainKernels) {
  const KernelSet set = GetParam();
  std::mt19937 rng(7);
  const int32_t magnitudes[] = {1 << 12, 1 << 14, 1 << 15, 1 << 16, 1 << 17, 1 << 20, 1 << 26, INT32_MAX};
  for (int32_t taps : {1, 2, 7, 8, 13, 21, 22, 40}) {
    for (const int32_t magnitude : magnitudes) {
      BuiltPlan built(50, 0.0, 0.0, 37);
      built.ClearTables(taps);
      AxisPlan& plan = built.plan;
      std::uniform_int_distribution<int32_t> first(0, plan.source_extent - 1);
      std::uniform_int_distribution<int32_t> weight(-magnitude, magnitude);
      for (int32_t row = 0; row < plan.output_extent; ++row) {
        const int32_t at = row == 0 ? 0 : row == 1 ? plan.source_extent - 1 : first(rng);
        for (int32_t t = 0; t < taps; ++t) {
          plan.indices[row * taps + t] = at + t;
          plan.weights[row * taps + t] = weight(rng);
        }
        // Every third row weighs 0 at its ends, as Lanczos rows often do.
        if (row % 3 == 0) plan.weights[row * taps] = 0;
        if (row % 3 == 0 && taps > 2) plan.weights[row * taps + taps - 1] = plan.weights[row * taps + 1] = 0;
      }
      for (const ValueRange& range : {kModerate, kExtremes})
        ExpectPassesSameAsPlain(set, plan, 50, range, rng,
                                std::to_string(taps) + " taps, |weights| <= " + std::to_string(magnitude));
    }
  }
}

// Rows with one tap of 2^16 and more, as enlargements have, whose other low
// parts take up the sums' whole room, and rows one step past it: the first
// are summed with a whole tap where the set does so, the second are split,
// and both must saturate and round as the plain sum does at the extremes.
TEST_P(VectorSetTest, RowsOfAWholeTapAtTheLimitMatchThePlainKernels) {
  const KernelSet set = GetParam();
  std::mt19937 rng(11);
  struct Row {
    int32_t whole;  // the large weight, 2^16 + l
    int32_t rest;   // the sum of the other weights' magnitudes
  };
  const Row rows[] = {
      {65536 - 32767, 65532 - 32767},      // l = -32767, at the limit
      {65536 + 32767, 65532 - 32767},      // l = 32767, at the limit
      {65536 - 20000, 65532 - 20000},      // at the limit
      {65536 - 20000, 65533 - 20000},      // one past it: split
      {65536 - 32767, 65536 - 32767},      // a sum of 2^15 * 2^16 would wrap: split
      {65536, 65532},                      // l = 0
      {65536 + 32768, 0},                  // l past int16: split
  };
  constexpr int32_t kTaps = 6;
  BuiltPlan built(30, 0.0, 0.0, 36);  // an enlargement, where both passes sum such rows
  built.ClearTables(kTaps);
  AxisPlan& plan = built.plan;
  for (int32_t y = 0; y < plan.output_extent; ++y) {
    // Each kind of row with its large tap at every place, the others'
    // magnitude spread over them with alternating signs, rows of the same
    // first tap side by side as an enlargement's are.
    const Row& row = rows[y / kTaps % (sizeof rows / sizeof rows[0])];
    const int32_t place = y % kTaps;
    int32_t* const weights = plan.weights + y * kTaps;
    for (int32_t t = 0, left = row.rest, others = kTaps - 1; t < kTaps; ++t) {
      plan.indices[y * kTaps + t] = (y / 2) % (plan.source_extent - kTaps) + t;
      if (t == place) {
        weights[t] = row.whole;
        continue;
      }
      const int32_t magnitude = left / others--;
      left -= magnitude;
      weights[t] = t % 2 == 0 ? magnitude : -magnitude;
    }
  }
  for (const ValueRange& range : {kFull, kExtremes})
    ExpectPassesSameAsPlain(set, plan, 40, range, rng, "whole taps");
}

// The passes as FrameCallback runs them, tables built by the set's own
// builder, against the plain set; and the choice of set. The vector sets
// run a frame's passes in bands of lines (SSE2 only where the vertical pass
// enlarges), the plain set one pass after the other: frames of many lines,
// reduced and enlarged, cropped near either end and moved by negative
// margins, show that the bands keep the result.
TEST_P(VectorSetTest, ResamplesFramesLikeThePlainSet) {
  const KernelSet set = GetParam();
  ASSERT_TRUE(KernelSetAvailable(KernelSet::kPlain));
  EXPECT_TRUE(KernelSetAvailable(FastestKernelSet()));
  const FrameCase cases[] = {
      {97, 61, 64, 48, 3.1, 4.95, 1.25, 2.5},
      {64, 48, 150, 101, 0, 0, 0, 0},
      {211, 37, 70, 12, -3.5, 7.25, 0.5, 0.5},
      {40, 300, 37, 170, 0, 0, 20.5, 3.25},
      {37, 120, 50, 333, 1, 2, 5.5, 9.75},
      {23, 200, 23, 200, 0, 0, -30.5, 12},
      {50, 64, 48, 65, 0, 0, 0.5, 0},
      {64, 700, 20, 40, 0, 0, 300.25, 10},
      {30, 90, 31, 500, 0, 0, 60.5, -20},
  };
  std::mt19937 rng(3);
  for (const FrameCase& c : cases) {
    const int32_t stride = std::max(c.source_width, c.width);
    const int32_t lines = std::max(c.source_height, c.height);
    GuardedPixels source(static_cast<size_t>(stride) * lines);
    source.Fill(rng, kFull.low, kFull.high);
    GuardedPixels background(source.size()), plain_work(source.size()), plain_out(source.size());
    background.Fill(rng, kFull.low, kFull.high);
    plain_work.CopyFrom(background);
    plain_out.CopyFrom(source);
    auto run = [&](GuardedPixels& work, GuardedPixels& out) {
      FramePlans plans{};
      ASSERT_TRUE(ResizeFrame(CropMargins{c.top, c.bottom, c.left, c.right},
                              FrameSizes{c.source_width, c.source_height, c.width, c.height, stride},
                              out.data(), work.data(), plans));
    };
    ASSERT_TRUE(UseKernelSet(KernelSet::kPlain));
    run(plain_work, plain_out);
    GuardedPixels work(source.size()), out(source.size());
    work.CopyFrom(background);
    out.CopyFrom(source);
    ASSERT_TRUE(UseKernelSet(set));
    EXPECT_EQ(ActiveKernelSet(), set);
    run(work, out);
    EXPECT_TRUE(work.SameAs(plain_work)) << "horizontal " << c.source_width << "x" << c.source_height;
    EXPECT_TRUE(out.SameAs(plain_out)) << "vertical " << c.source_width << "x" << c.source_height;
  }
  UseFastestKernelSet();
  EXPECT_EQ(ActiveKernelSet(), FastestKernelSet());
}

}  // namespace
}  // namespace vandrel

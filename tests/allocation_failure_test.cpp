// A pass that cannot get its tables must not report success. Allocation is
// made to fail by replacing the nothrow array allocator for this program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "host/callbacks.h"
#include "common/plugin_state.h"
#include "pipeline/resample.h"
#include "test_support.h"

namespace {
int allocations_until_failure = -1;  // -1: never fail
bool allocation_failed = false;       // the failing allocation was reached
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (allocations_until_failure == 0) {
    allocation_failed = true;
    return nullptr;
  }
  if (allocations_until_failure > 0) --allocations_until_failure;
  return std::malloc(size == 0 ? 1 : size);
}
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace vandrel {
namespace {

// Pixels held by any allocator: the host's buffers or a test's copy.
template <class A, class B>
bool SamePixels(const std::vector<PixelTriplet, A>& a, const std::vector<PixelTriplet, B>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(PixelTriplet)) == 0;
}

// Every allocation of a frame is made to fail in turn, with every kernel
// set. A failed frame answers 0 and leaves the record and the source pixels
// in the frame buffer as the host passed them; the frame that finally gets
// all its memory comes out exactly as the plain set's undisturbed frame.
TEST(FrameCallback, FailedAllocationLeavesTheRecordAndTheFrameAsPassed) {
  int32_t values[kTrackCount] = {};
  values[TrackWidth] = 24;
  values[TrackHeight] = 12;
  filter_table.track_values = values;
  standin::FrameBuffers source(40, 20);
  testing::FillRandom(source, 5);
  standin::FrameBuffers buffers = source;
  const auto make_record = [&buffers, &source] {
    buffers = source;
    FrameRecord record{};
    record.frame_buffer = buffers.frame.data();
    record.work_buffer = buffers.work.data();
    record.width = 32;
    record.height = 16;
    record.line_stride = 40;
    return record;
  };
  ASSERT_TRUE(UseKernelSet(KernelSet::kPlain));
  FrameRecord plain = make_record();
  ASSERT_EQ(FrameCallback(&filter_table, &plain), 1);
  const auto expected = buffers.frame;
  EXPECT_EQ(source_size.width, 32);
  EXPECT_EQ(source_size.height, 16);

  // Each pass allocates weights, indices and the table builder's scratch,
  // in that order, and with the vector kernels their split tables after:
  // every one of them, with every kernel set, must fail the frame.
  for (KernelSet set : kAllKernelSets) {
    if (!UseKernelSet(set)) continue;
    int failing = 0;
    for (;; ++failing) {
      FrameRecord record = make_record();
      const FrameRecord before = record;
      allocations_until_failure = failing;
      allocation_failed = false;
      const int32_t result = FrameCallback(&filter_table, &record);
      allocations_until_failure = -1;
      const std::string what = std::string(KernelSetName(set)) + ", failing allocation " + std::to_string(failing);
      if (!allocation_failed) {
        EXPECT_EQ(result, 1) << what;
        EXPECT_TRUE(SamePixels(buffers.frame, expected)) << what;
        break;
      }
      EXPECT_EQ(result, 0) << what;
      EXPECT_EQ(record.frame_buffer, before.frame_buffer);
      EXPECT_EQ(record.work_buffer, before.work_buffer);
      EXPECT_EQ(record.width, 32);
      EXPECT_EQ(record.height, 16);
      EXPECT_TRUE(SamePixels(buffers.frame, source.frame)) << what << ": the source pixels were touched";
    }
    EXPECT_GE(failing, 6) << KernelSetName(set);
  }
  UseFastestKernelSet();
  FrameRecord record = make_record();
  EXPECT_EQ(FrameCallback(&filter_table, &record), 1);
  EXPECT_EQ(record.width, 24);
  EXPECT_TRUE(SamePixels(buffers.frame, expected));
}

}  // namespace
}  // namespace vandrel

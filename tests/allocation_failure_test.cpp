// A pass that cannot get its tables must not report success. Allocation is
// made to fail by replacing the nothrow array allocator for this program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "host/callbacks.h"
#include "host/plugin_state.h"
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

TEST(FrameCallback, FailedAllocationLeavesTheRecordAsPassed) {
  int32_t values[kTrackCount] = {};
  values[TrackWidth] = 24;
  values[TrackHeight] = 12;
  filter_table.track_values = values;
  standin::FrameBuffers buffers(40, 20);
  const auto make_record = [&buffers] {
    FrameRecord record{};
    record.frame_buffer = buffers.frame.data();
    record.work_buffer = buffers.work.data();
    record.width = 32;
    record.height = 16;
    record.line_stride = 40;
    return record;
  };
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
      if (!allocation_failed) break;
      EXPECT_EQ(result, 0) << "kernel set " << static_cast<int>(set) << ", failing allocation " << failing;
      EXPECT_EQ(record.frame_buffer, before.frame_buffer);
      EXPECT_EQ(record.work_buffer, before.work_buffer);
      EXPECT_EQ(record.width, 32);
      EXPECT_EQ(record.height, 16);
    }
    EXPECT_GE(failing, 6) << "kernel set " << static_cast<int>(set);
  }
  UseFastestKernelSet();
  FrameRecord record = make_record();
  EXPECT_EQ(FrameCallback(&filter_table, &record), 1);
  EXPECT_EQ(record.width, 24);
}

}  // namespace
}  // namespace vandrel

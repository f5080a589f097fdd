// The vector kernel sets as test parameters: every set but the plain one,
// whether or not this processor runs it. A test of a set it does not run is
// skipped, and the run says so.
#pragma once

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline/resample.h"

namespace vandrel {

// Test names and messages show a set by its name.
inline void PrintTo(KernelSet set, std::ostream* os) { *os << KernelSetName(set); }

namespace testing {

inline std::vector<KernelSet> VectorSets() {
  return {std::begin(kAllKernelSets) + 1, std::end(kAllKernelSets)};
}

// Called from SetUp, it keeps the test body from running.
inline void SkipUnlessAvailable(KernelSet set) {
  if (!KernelSetAvailable(set)) GTEST_SKIP() << KernelSetName(set) << " is not run by this processor";
}

class VectorSetTest : public ::testing::TestWithParam<KernelSet> {
 protected:
  void SetUp() override { SkipUnlessAvailable(GetParam()); }
};

inline std::string SetName(const ::testing::TestParamInfo<KernelSet>& info) {
  return KernelSetName(info.param);
}

}  // namespace testing
}  // namespace vandrel

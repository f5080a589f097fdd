// The keep-aspect modes, as the "KARmode" track numbers them: 0 is off, and
// mode m in 1..kAspectModeCount keeps the crop at the source aspect ratio by
// moving only the two sides that kAspectModes[m - 1] names. Those lie away
// from the corner the mode keeps fixed. A further mode is one more row here.
#pragma once

#include <cstdint>

#include "common/host_records.h"

namespace vandrel {

struct AspectMode {
  Side vertical;    // the side of the top/bottom axis that the mode may move
  Side horizontal;  // the side of the left/right axis that the mode may move
};

constexpr AspectMode kAspectModes[] = {
    {SideBottom, SideLeft},   // 1: the top-right corner stays put
    {SideBottom, SideRight},  // 2: top-left
    {SideTop, SideLeft},      // 3: bottom-right
    {SideTop, SideRight},     // 4: bottom-left
};

constexpr int32_t kAspectModeCount = static_cast<int32_t>(sizeof kAspectModes / sizeof kAspectModes[0]);

// Any other track value (the host may hold one outside the track's range)
// has no sides to move and counts as off.
constexpr bool AspectModeIsOn(int32_t mode) { return mode >= 1 && mode <= kAspectModeCount; }

}  // namespace vandrel

#pragma once

#include "common/host_records.h"

namespace vandrel {

// The setup message: fits the run-time track ranges to the host's limits and
// seeds an empty keyframe block with keyframes at frame 0 and frame_limit.
// Does nothing at all when the host offers no fetch_system_info.
void ApplySystemInfo(void* host_handle, FilterTable* record);

}  // namespace vandrel

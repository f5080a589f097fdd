#pragma once

#include "host/host_records.h"

namespace vandrel {

// Shows the keyframe that " SWITCH" selects in the frame and margin tracks.
// Does not refresh; its callers do.
void LoadKeyframeIntoTracks(FilterTable* record);

}  // namespace vandrel
